// Unions. The SELECT command can name them; building one is refused with the
// not-built error until they are written, so a statement that needs one
// fails clearly instead of answering a wrong result.
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"

TKivAOUnion::TKivAOUnion(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right,
                         TKivUnionKind /*kind*/, bool /*removeDuplicates*/, bool /*corresponding*/,
                         std::unique_ptr<TKivFields> /*correspondingBy*/) {
  left_ = std::move(left);
  right_ = std::move(right);
  KivRaiseFmt(kKivErrUnionNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"UNION, INTERSECT, EXCEPT and MINUS"});
}
