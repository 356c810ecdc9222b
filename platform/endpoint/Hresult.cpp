/*
 * Formats a result code and appends its name when HresultNames has one.
 */
#include "Hresult.h"

#include <cstdio>

namespace endpoint {

std::string DescribeHresult(THresult Code) {
    char hex[16];
    // The cast matches %lX; the text fills 11 of 16 bytes.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(Code));
    std::string text = hex;
    for (const THresultName& known : HresultNames)
        if (known.Code == Code)
            return text + " " + known.Name;
    return text;
}

} // namespace endpoint
