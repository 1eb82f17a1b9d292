// Date arithmetic of the article-range modes. Dates are whole numbers YYYYMMDD.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace qel {

// `date` as YYMMDD (below 1000000) or YYYYMMDD, minus `days` days, as YYYYMMDD. A six-digit
// year below 99 is 2000 + yy, 99 is 1999.
std::int32_t date_minus_days(std::int32_t date, std::int32_t days);

}  // namespace qel
