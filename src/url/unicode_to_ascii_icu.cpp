#include "url/unicode_to_ascii.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <limits>
#include <vector>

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
constexpr uint32_t kIgnoredErrors = kHyphenErrors | kDnsLengthErrors;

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

// The mapping step of the same conversion (the UTS #46 mapping table followed by NFC), on its
// own: ICU's data names it "uts46". Owned by ICU; null when the data cannot be opened.
const UNormalizer2* uts46_mapping() {
  static const UNormalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* opened = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

// ICU's call shape: convert `in` into a buffer that is grown once if it was too short.
template <typename Convert>
std::optional<std::u16string> converted(size_t guess, Convert convert) {
  std::u16string out(guess, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = convert(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      out.assign(static_cast<size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::u16string> to_utf16(std::string_view utf8) {
  return converted(utf8.size() + 1, [&](char16_t* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strFromUTF8(out, capacity, &length, utf8.data(), static_cast<int32_t>(utf8.size()), status);
    return length;
  });
}

// UTS #46 ToASCII of one name through ICU, with the errors it reports.
struct Converted {
  std::u16string ascii;
  uint32_t errors;
};
std::optional<Converted> name_to_ascii(std::u16string_view name) {
  uint32_t errors = 0;
  auto ascii = converted(
      name.size() + name.size() / 2 + 16, [&](char16_t* out, int32_t capacity, UErrorCode* status) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII(uts46(), name.data(), static_cast<int32_t>(name.size()),
                                           out, capacity, &info, status);
        errors = info.errors;
        return length;
      });
  if (!ascii) return std::nullopt;
  return Converted{std::move(*ascii), errors & ~kIgnoredErrors};
}

// Whether a label, as the mapping leaves it, holds a right-to-left character (bidi class R, AL
// or AN), which makes its whole domain a bidi domain name. An A-label is judged by the Unicode
// label it stands for.
bool is_right_to_left(std::u16string_view label) {
  std::optional<std::u16string> decoded;
  if (label.starts_with(u"xn--")) {
    decoded =
        converted(label.size() + 16, [&](char16_t* out, int32_t capacity, UErrorCode* status) {
          UIDNAInfo info = UIDNA_INFO_INITIALIZER;
          return uidna_labelToUnicode(uts46(), label.data(), static_cast<int32_t>(label.size()),
                                      out, capacity, &info, status);
        });
    if (decoded) label = *decoded;
  }
  for (size_t i = 0; i < label.size();) {
    UChar32 c;
    U16_NEXT(label.data(), i, label.size(), c);
    UCharDirection direction = u_charDirection(c);
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The name is mapped as a whole and then converted label by label: ICU's conversion of a whole
// name rewrites the name once for each label, which would make a name of many labels cost
// quadratic time. Every rule of the conversion holds within one label but the bidi rule, which
// applies to each label once any label of the name is right-to-left; a label that is not is
// checked then beside a right-to-left one.
std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  // ICU counts in int32_t; the output may be several times as long as the input.
  constexpr size_t kMaxInput = std::numeric_limits<int32_t>::max() / 8;
  const UNormalizer2* mapping = uts46_mapping();
  if (uts46() == nullptr || mapping == nullptr || domain.size() > kMaxInput) return std::nullopt;
  auto utf16 = to_utf16(domain);
  if (!utf16) return std::nullopt;
  auto mapped =
      converted(utf16->size() + 16, [&](char16_t* out, int32_t capacity, UErrorCode* status) {
        return unorm2_normalize(mapping, utf16->data(), static_cast<int32_t>(utf16->size()), out,
                                capacity, status);
      });
  if (!mapped) return std::nullopt;

  std::string out;
  out.reserve(mapped->size() + mapped->size() / 2);
  bool bidi_domain = false;
  std::vector<std::u16string_view> left_to_right;
  std::u16string_view rest = *mapped;
  while (true) {
    size_t dot = rest.find(u'.');
    std::u16string_view label = rest.substr(0, dot);
    if (!label.empty()) {
      auto ascii = name_to_ascii(label);
      if (!ascii || ascii->errors != 0) return std::nullopt;
      for (char16_t c : ascii->ascii) {
        if (c >= 0x80) return std::nullopt;
        out += static_cast<char>(c);
      }
      if (is_right_to_left(label)) {
        bidi_domain = true;
      } else {
        left_to_right.push_back(label);
      }
    }
    if (dot == std::u16string_view::npos) break;
    out += '.';
    rest.remove_prefix(dot + 1);
  }
  if (bidi_domain) {
    // Beside a right-to-left label (HEBREW LETTER ALEF, which keeps the rule), ICU reports the
    // bidi rule broken exactly when this label breaks it.
    for (std::u16string_view label : left_to_right) {
      std::u16string beside(label);
      beside += u".\u05D0";
      auto ascii = name_to_ascii(beside);
      if (!ascii || (ascii->errors & UIDNA_ERROR_BIDI) != 0) return std::nullopt;
    }
  }
  return out;
}

}  // namespace kestol::url::detail
