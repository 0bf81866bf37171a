// The dataset components, the engine's client side: the session list,
// sessions and database components (KivSession.h), the dataset core with
// its fields (KivDataSet.h, KivFields.h, KivPlatformVariant.h) and the table
// component (KivTable.h), and the query component (KivQuery.h). Callers
// include this one header.
#pragma once

#include "dataset/KivDataSet.h"
#include "dataset/KivFields.h"
#include "dataset/KivPlatformVariant.h"
#include "dataset/KivQuery.h"
#include "dataset/KivSession.h"
#include "dataset/KivTable.h"
