#include "platform/windows/code_page.h"

namespace quorcap::platform {
namespace {

constexpr UINT kGb18030 = 54936;

}  // namespace

bool fits_code_page(std::wstring_view text, UINT code_page, WideToMultiByteFn convert) {
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    if (code_page == CP_UTF8 || code_page == kGb18030) {
        // Only these flags and no used-default flag are allowed here.
        return convert(code_page, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr) > 0;
    }
    BOOL lost = FALSE;
    return convert(code_page, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0, nullptr, &lost) > 0 && !lost;
}

}  // namespace quorcap::platform
