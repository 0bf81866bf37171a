// Journals and statement texts the benchmarks share: a generated journal of
// an exact number of lines in the shape of a field survey, and the tool's
// statement texts rewritten for SQLite (double-quoted literals become
// single-quoted ones).
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kivbench {

inline std::string Dms(double deg) {
  while (deg >= 360) deg -= 360;
  int d = static_cast<int>(deg);
  double rest = (deg - d) * 60;
  int m = static_cast<int>(rest);
  int s = static_cast<int>((rest - m) * 60);
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%d.%02d%02d", d, m, s);
  return buffer;
}

// A journal of exactly `lines` lines: stations of one station line, eight
// targets in two faces and one target seen once.
inline std::filesystem::path MakeJournal(const std::filesystem::path& dir, int lines) {
  std::filesystem::path file = dir / ("gen" + std::to_string(lines) + ".tvx");
  std::ofstream out(file, std::ios::binary);
  int written = 0;
  int station = 0;
  auto put = [&](const std::string& line) {
    if (written < lines) {
      out << line << "\r\n";
      ++written;
    }
  };
  while (written < lines) {
    ++station;
    put("0,S" + std::to_string(station) + ",,,,,1.550,,,,,,,-1");
    for (int face = 0; face < 2; ++face) {
      for (int t = 0; t < 8; ++t) {
        double hz = t * 41.3 + station * 0.7 + face * 180.0011;
        double zi = face == 0 ? 88.5 + t * 0.2 : 271.5 - t * 0.2;
        put("0,T" + std::to_string(station) + "_" + std::to_string(t) + "," + Dms(hz) + "," +
            Dms(zi) + "," + std::to_string(100 + t) + ".12" + std::to_string(face) + "," +
            std::to_string(99 + t) + ".98" + std::to_string(face) + ",1.600,,,,,,,-2");
      }
    }
    put("0,K" + std::to_string(station) + ",12.3456,90.1020,40.000,39.990,1.300,,,,,,,-2");
  }
  return file;
}

// Double-quoted literals become single-quoted ones for SQLite.
inline std::string ToSqlite(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '"') {
      out += c;
      continue;
    }
    out += '\'';
    for (++i; i < text.size(); ++i) {
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          out += '"';
          ++i;
          continue;
        }
        break;
      }
      if (text[i] == '\'') out += '\'';
      out += text[i];
    }
    out += '\'';
  }
  return out;
}

// The table GCD as SQLite declares it.
inline constexpr const char* kSqliteGcd =
    "create table gcd (ID integer primary key autoincrement, SOR varchar(255), PSZ varchar(20), "
    "HZ float, ZI float, TV float, TF float, KOD integer, AP integer, SORREND integer)";

}  // namespace kivbench
