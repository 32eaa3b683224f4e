// What a download may do: where its file goes, under which name, and which addresses the window
// fetches itself rather than handing them to the default browser. A download never replaces or
// removes a file that is already there.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/document_scope.h"
#include "url/url.h"

namespace kestol::shell {

// The notice the window shows for each download, and the button that shows the file.
inline constexpr std::string_view DOWNLOAD_STARTED_NOTICE = "내려받는 중: {}";
inline constexpr std::string_view DOWNLOAD_FINISHED_NOTICE = "내려받았다: {}";
inline constexpr std::string_view DOWNLOAD_FAILED_NOTICE = "내려받지 못했다: {} ({})";
inline constexpr std::string_view SHOW_IN_FOLDER_LABEL = "폴더에서 보기";
inline constexpr std::string_view CLOSE_NOTICE_LABEL = "닫기";

inline constexpr std::string_view DOWNLOAD_SAVED_RECORD = "내려받기 저장: {} → {}";
inline constexpr std::string_view DOWNLOAD_FAILED_RECORD = "내려받기 실패: {} ({})";
inline constexpr std::string_view DOWNLOAD_HANDED_OFF_RECORD = "내려받기 → 기본 브라우저: {}";

// The name a file takes when the address and the server suggest none that can be used.
inline constexpr std::string_view FALLBACK_FILE_NAME = "download";

// A name the file systems of both platforms take as one file in the destination folder: the
// last part of `suggested` after any "/" or "\", without control characters and the characters
// Windows refuses (each becomes "_"), without trailing dots and spaces or leading dots, not a
// device name of Windows, and at most 200 bytes of whole UTF-8 characters with its extension
// kept. FALLBACK_FILE_NAME when nothing is left.
std::string clean_file_name(std::string_view suggested);

// `name` with " (n)" before its extension: "export.csv", 2 → "export (2).csv". A leading dot
// does not start an extension (".profile" → ".profile (2)").
std::string numbered_file_name(std::string_view name, int number);

// The folders a download may go to, best first: the user's Downloads folder as the desktop names
// it, else "Downloads" in the home folder, and the home folder itself only when neither can be
// had. A configured folder that is the home folder itself names no Downloads folder.
std::vector<std::string> download_folders(std::optional<std::string_view> configured,
                                          std::string_view home);

// Whether a Content-Disposition header value asks for the response to be saved, not shown.
bool is_attachment(std::string_view content_disposition);

// What the window does with a download of `address`.
enum class DownloadAction {
  Save,     // the window fetches it and saves it as a file
  HandOff,  // it would not stay in the window: the address goes to the navigation hook
  Refuse,   // an address no one fetches (a blob of another origin, an unknown scheme)
};

// Downloads follow the navigation policy: the window fetches only documents it would show
// itself (`scopes`). Data the page holds already (a data address, a blob of an origin in the
// scopes) is saved; anything else of http or https is handed off.
DownloadAction download_action(std::span<const DocumentScope> scopes, const url::Url& address);

}  // namespace kestol::shell
