#include "url/unicode_to_ascii.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>

namespace kestol::url::detail {
namespace {

// ICU has no switch for CheckHyphens and VerifyDnsLength: the errors they stand for are dropped
// from what it reports.
constexpr uint32_t kUts46Options =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
constexpr uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr uint32_t kDnsLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One instance for the process: ICU's conversion functions take it const and are safe to call
// from any thread. Null when ICU cannot open its data, and every domain is refused then.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(kUts46Options, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

}  // namespace

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // ICU counts in int32_t; the output may be several times as long as the input.
  constexpr size_t kMaxInput = std::numeric_limits<int32_t>::max() / 8;
  if (idna == nullptr || domain.size() > kMaxInput) return std::nullopt;
  std::string out(domain.size() + domain.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~(kHyphenErrors | kDnsLengthErrors)) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace kestol::url::detail
