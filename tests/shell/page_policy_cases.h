// The page policy's cases as one table: the unit test decides each of them directly, and the
// Windows scenarios put each through the page layer over the engine double, so both engines are
// held to the same answers.
#pragma once

#include <string>
#include <vector>

namespace kestol::shell::policy_cases {

// The window the cases run in: the program's main window scopes for this web origin and this
// local app origin.
inline constexpr const char* WEB_ORIGIN = "https://kestol.example";
inline constexpr const char* LOCAL_ORIGIN = "http://kestol.localhost";

struct Case {
  enum class Kind {
    TopLevel,     // the top-level frame navigates to `address` (a first hop or a redirect's hop)
    Frame,        // an embedded frame navigates to `address`
    NewWindow,    // a new-window request for `address`, from the top frame or a frame
    Credentials,  // `address`'s origin asks for credentials
    BridgeCall,   // the document at `address` calls the bridge
  };
  const char* name;
  Kind kind;
  std::string address;
  bool from_top_level_frame = true;
  bool user_gesture = false;
  bool allowed = false;
};

inline std::vector<Case> cases() {
  using K = Case::Kind;
  const std::string web = WEB_ORIGIN, local = LOCAL_ORIGIN;
  return {
      // Top-level documents: the in-window paths and the app page stay; everything else goes.
      {"InWindowPath", K::TopLevel, web + "/dashboard", true, false, true},
      {"BelowInWindowPath", K::TopLevel, web + "/api/items?x=1", true, false, true},
      {"InWindowPathWithQueryOnly", K::TopLevel, web + "/login?next=/x", true, false, true},
      {"AppPage", K::TopLevel, local + "/index.html", true, false, true},
      {"AppPageWithFragment", K::TopLevel, local + "/index.html#" + web + "/dashboard", true, false,
       true},
      {"RefusedPathOfWebOrigin", K::TopLevel, web + "/settings", true, false, false},
      {"PathPrefixIsNotBelow", K::TopLevel, web + "/dashboards", true, false, false},
      {"PathCaseMatters", K::TopLevel, web + "/Dashboard", true, false, false},
      {"WebOriginRoot", K::TopLevel, web + "/", true, false, false},
      {"ForeignOrigin", K::TopLevel, "https://evil.test/dashboard", true, false, false},
      {"WebOriginOverHttp", K::TopLevel, "http://kestol.example/dashboard", true, false, false},
      {"WebOriginOtherPort", K::TopLevel, web + ":8443/dashboard", true, false, false},
      {"LookalikeHost", K::TopLevel, "https://kestol.example.evil.test/dashboard", true, false,
       false},
      {"UserinfoBeforeForeignHost", K::TopLevel, "https://kestol.example@evil.test/dashboard", true,
       false, false},
      {"AboutBlank", K::TopLevel, "about:blank", true, false, false},
      {"DataDocument", K::TopLevel, "data:text/html,<p>x", true, false, false},
      {"LocalFile", K::TopLevel, "file:///etc/passwd", true, false, false},
      {"CustomScheme", K::TopLevel, "ms-settings:privacy", true, false, false},
      {"Mailto", K::TopLevel, "mailto:a@kestol.example", true, false, false},
      // Embedded frames: web documents and the engine's own kinds, never files or app schemes.
      {"FrameForeignHttps", K::Frame, "https://evil.test/frame", false, false, true},
      {"FrameHttp", K::Frame, "http://evil.test/frame", false, false, true},
      {"FrameAboutBlank", K::Frame, "about:blank", false, false, true},
      {"FrameData", K::Frame, "data:text/html,<p>x", false, false, true},
      {"FrameBlob", K::Frame, "blob:https://kestol.example/1234", false, false, true},
      {"FrameLocalFile", K::Frame, "file:///etc/passwd", false, false, false},
      {"FrameCustomScheme", K::Frame, "ms-settings:privacy", false, false, false},
      {"FrameMailto", K::Frame, "mailto:a@kestol.example", false, false, false},
      {"FrameAppScheme", K::Frame, "kestol-app:open", false, false, false},
      // New windows: the top-level document's requests go out; a frame's only with a gesture.
      {"NewWindowTopFrame", K::NewWindow, "https://evil.test/", true, false, true},
      {"NewWindowTopFrameGesture", K::NewWindow, "https://evil.test/", true, true, true},
      {"NewWindowFrameGesture", K::NewWindow, "https://evil.test/", false, true, true},
      {"NewWindowFrameNoGesture", K::NewWindow, "mailto:a@evil.test", false, false, false},
      // Credentials: only the origins the window shows may ask.
      {"CredentialsWebOrigin", K::Credentials, web + "/api/login", true, false, true},
      {"CredentialsAppOrigin", K::Credentials, local + "/index.html", true, false, true},
      {"CredentialsForeign", K::Credentials, "https://evil.test/", false, false, false},
      {"CredentialsWebOriginOtherPort", K::Credentials, web + ":8443/", false, false, false},
      // Bridge calls come from the top-level document only (the permission sets then decide).
      {"BridgeTopFrame", K::BridgeCall, web + "/dashboard", true, false, true},
      {"BridgeFrame", K::BridgeCall, web + "/dashboard", false, false, false},
  };
}

}  // namespace kestol::shell::policy_cases
