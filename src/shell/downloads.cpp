/*
 * Turns a suggested download name into one file name both platforms accept, numbers a name that is
 * taken, lists the folders a download may go to, reads Content-Disposition, and decides whether a
 * download address is saved, handed off or refused. clean_file_name runs its steps in a fixed
 * order: keep the last path part, repair the UTF-8, replace refused characters, trim, guard device
 * names, then shorten while keeping the extension. The helpers in the anonymous namespace serve
 * only those steps and numbered_file_name. download_action settles data and blob addresses before
 * it consults the scopes.
 */
#include "shell/downloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "text/utf8.h"

namespace kestol::shell {
namespace {

// Counted in bytes of UTF-8, not in characters; a longer name is cut at a whole sequence by
// utf8_prefix.
constexpr std::size_t MAX_NAME_BYTES = 200;
// An extension longer than this is taken for part of the name when a name is shortened.
constexpr std::size_t MAX_EXTENSION_BYTES = 20;

// Names Windows gives to devices, whatever extension follows them.
constexpr std::array<std::string_view, 22> DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Control characters below 0x20, DEL, and the punctuation Windows refuses in names;
// clean_file_name turns each into "_".
bool refused_character(char32_t c) {
  return c < 0x20 || c == 0x7f ||
         std::u32string_view(U"<>:\"|?*/\\").find(c) != std::u32string_view::npos;
}

bool is_device_name(std::string_view name) {
  // The stem runs only to the first dot, so "con.tar.gz" is caught as well as "con.txt"; spaces
  // before that dot are dropped too, so "NUL .txt" matches.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return std::ranges::any_of(DEVICE_NAMES, [&](std::string_view device) {
    return std::ranges::equal(stem, device, [](char a, char b) {
      // The device names are stored in upper case, so only the name's side is converted;
      // ranges::equal also needs equal lengths, so "CONSOLE" does not match "CON".
      return std::toupper(static_cast<unsigned char>(a)) == b;
    });
  });
}

// Where the extension of `name` starts ("." included), or the end of the name.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 starts no extension (".profile"); answering the size means an empty
  // extension.
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The longest start of `text` of whole UTF-8 sequences that fits `limit` bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    // Taking at least 1 keeps the loop moving whatever the sequence length comes back as.
    const std::size_t length = std::max<std::size_t>(text::utf8_sequence_length(text, end), 1);
    // Stops at the first sequence that would pass the limit, never inside one: "ab한" with limit 5
    // keeps all 5 bytes, with limit 4 keeps "ab".
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

void trim(std::string& name) {
  // A name of nothing but dots and spaces is emptied, so the caller falls back to
  // FALLBACK_FILE_NAME.
  const auto first = name.find_first_not_of(". ");
  if (first == std::string::npos) {
    name.clear();
    return;
  }
  name.erase(0, first);
  // Cannot be npos here: at least one kept character exists.
  name.erase(name.find_last_not_of(". ") + 1);
}

}  // namespace

std::string clean_file_name(std::string_view suggested) {
  // Only the part after the last "/" or "\" survives: "..\dir/x.txt" becomes "x.txt".
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  const std::string valid = text::utf8_lossy(suggested);
  std::string name;
  for (std::size_t pos = 0; pos < valid.size();) {
    const auto point = text::code_point_at(valid, pos);
    // A position that cannot be decoded counts as one byte and becomes "_".
    const std::size_t length = point ? point->length : 1;
    if (point && !refused_character(point->value))
      name.append(valid, pos, length);
    else
      name += '_';
    pos += length;
  }
  // Trimming after the replacement keeps the "_" characters that stand for refused ones.
  trim(name);
  if (name.empty()) return std::string(FALLBACK_FILE_NAME);
  // "con.txt" becomes "_con.txt"; the added byte is counted by the length check below.
  if (is_device_name(name)) name = "_" + name;
  if (name.size() > MAX_NAME_BYTES) {
    std::size_t split = extension_start(name);
    // A 250-byte name ending in ".csv" keeps its 4-byte extension and a 196-byte stem; an
    // extension over 20 bytes is treated as part of the name, and the whole name is cut to 200.
    if (name.size() - split > MAX_EXTENSION_BYTES) split = name.size();
    const std::string extension = name.substr(split);
    std::string shortened(
        utf8_prefix(std::string_view(name).substr(0, split), MAX_NAME_BYTES - extension.size()));
    name = shortened + extension;
    // The cut may end on dots or spaces, so the name is trimmed again and may come out empty.
    trim(name);
    if (name.empty()) return std::string(FALLBACK_FILE_NAME);
  }
  return name;
}

std::string numbered_file_name(std::string_view name, int number) {
  // The same split as shortening: "a.tar.gz", 2 gives "a.tar (2).gz".
  const std::size_t split = extension_start(name);
  return fmt::format("{} ({}){}", name.substr(0, split), number, name.substr(split));
}

std::vector<std::string> download_folders(std::optional<std::string_view> configured,
                                          std::string_view home) {
  // Trailing slashes are dropped except a lone "/", so "/home/u/" and "/home/u" are the same
  // folder.
  auto same_folder = [](std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
    while (b.size() > 1 && b.back() == '/') b.remove_suffix(1);
    return a == b;
  };
  std::vector<std::string> folders;
  // The configured folder comes first unless it is empty or is the home folder itself.
  if (configured && !configured->empty() && !same_folder(*configured, home))
    folders.emplace_back(*configured);
  if (!home.empty()) {
    std::string base(home);
    if (base.back() != '/') base += '/';
    // The home Downloads folder is added unless the configured one already names it; the home
    // folder itself always comes last. Without a home, only the configured folder (or nothing) is
    // answered.
    if (folders.empty() || !same_folder(folders.front(), base + "Downloads"))
      folders.push_back(base + "Downloads");
    folders.emplace_back(home);
  }
  return folders;
}

bool is_attachment(std::string_view content_disposition) {
  const auto first = content_disposition.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  std::string_view type = content_disposition.substr(first);
  // The disposition type ends at the first ";" or blank: " Attachment; filename=x" gives
  // "Attachment".
  type = type.substr(0, type.find_first_of("; \t"));
  constexpr std::string_view ATTACHMENT = "attachment";
  // Compared case-insensitively and by length, so "attachments" and "inline" answer false.
  return std::ranges::equal(type, ATTACHMENT, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

DownloadAction download_action(std::span<const DocumentScope> scopes, const url::Url& address) {
  const std::string_view scheme = address.scheme();
  // A data address is saved whatever the scopes hold.
  if (scheme == "data") return DownloadAction::Save;
  if (scheme == "blob") {
    // A blob belongs to the origin that made it; only the documents shown may hand one over.
    auto inner = url::Url::parse(address.pathname());
    // A blob whose path is not itself a URL names no origin and is refused.
    if (!inner) return DownloadAction::Refuse;
    const std::string origin = url::origin_string(*inner);
    const bool ours = std::ranges::any_of(
        scopes, [&](const DocumentScope& scope) { return scope.origin == origin; });
    return ours ? DownloadAction::Save : DownloadAction::Refuse;
  }
  // Addresses in scope are saved before the scheme check, so an in-scope http address is never
  // handed off.
  if (in_scope(scopes, address)) return DownloadAction::Save;
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return DownloadAction::HandOff;
  return DownloadAction::Refuse;
}

}  // namespace kestol::shell
