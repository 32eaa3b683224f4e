// A stand-in for WebView2Loader.dll and the engine behind it, for tests only: the program's
// page layer runs against it under Wine, where no WebView2 runtime exists. It exports the
// loader's entry points and implements the engine's interfaces the way the WebView2 reference
// describes them (event order, deferrals, Cancel and Handled, get_Source after commit); where
// the reference is silent it takes the stricter reading.
//
// The double reads a scenario (JSON lines, one engine event each) from the file named by
// KESTOL_DOUBLE_SCENARIO, feeds the events on the program's UI thread one at a time, each once
// the program has answered the one before, and writes what the program did (JSON lines) to the
// file named by KESTOL_DOUBLE_ANSWERS. With KESTOL_DOUBLE_NO_RUNTIME=1 it plays a system where no
// runtime is installed.
//
// Interfaces are used in their C form: each object's vtable is first filled with a stub that
// answers E_NOTIMPL (and says so in the answers), then the methods the double implements are
// set by name. On x64 the caller cleans the stack, so one stub serves every signature.
#define CINTERFACE
#define DECLSPEC_XFGVIRT(base, method)
#include <windows.h>

#include <WebView2.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"

namespace {

using nlohmann::json;

// ---- text -------------------------------------------------------------------------------------

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(size_t(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring result(size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
  return result;
}

// An out-string as the engine returns it: allocated with CoTaskMemAlloc, freed by the caller.
LPWSTR co_text(const std::string& text) {
  std::wstring wide = widen(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
  return out;
}

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The scheme, host and port of an address ("" when it has none).
std::string origin_of(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = uri.substr(0, colon);
  if (uri.compare(colon, 3, "://") != 0) return scheme + ":";
  auto start = colon + 3;
  auto end = uri.find_first_of("/?#", start);
  std::string authority =
      uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  for (char& c : authority) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + authority;
}

std::string without_fragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

// The filters' wildcard: '*' is any run of characters, '?' exactly one.
bool wildcard_match(const char* pattern, const char* text) {
  if (!*pattern) return !*text;
  if (*pattern == '*')
    return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  if (!*text) return false;
  return (*pattern == '?' || *pattern == *text) && wildcard_match(pattern + 1, text + 1);
}

// ---- names of the engine's enumerations --------------------------------------------------------

template <typename E>
struct Named {
  const char* name;
  E value;
};
#define NAMED(prefix, name) \
  { #name, prefix##name }

const Named<COREWEBVIEW2_WEB_ERROR_STATUS> ERROR_STATUSES[] = {
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, UNKNOWN),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CERTIFICATE_COMMON_NAME_IS_INCORRECT),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CERTIFICATE_EXPIRED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CLIENT_CERTIFICATE_CONTAINS_ERRORS),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CERTIFICATE_REVOKED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CERTIFICATE_IS_INVALID),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, SERVER_UNREACHABLE),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, TIMEOUT),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, ERROR_HTTP_INVALID_SERVER_RESPONSE),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CONNECTION_ABORTED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CONNECTION_RESET),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, DISCONNECTED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, CANNOT_CONNECT),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, HOST_NAME_NOT_RESOLVED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, OPERATION_CANCELED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, REDIRECT_FAILED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, UNEXPECTED_ERROR),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, VALID_AUTHENTICATION_CREDENTIALS_REQUIRED),
    NAMED(COREWEBVIEW2_WEB_ERROR_STATUS_, VALID_PROXY_AUTHENTICATION_REQUIRED),
};
const Named<COREWEBVIEW2_PERMISSION_KIND> PERMISSION_KINDS[] = {
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, UNKNOWN_PERMISSION),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, MICROPHONE),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, CAMERA),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, GEOLOCATION),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, NOTIFICATIONS),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, OTHER_SENSORS),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, CLIPBOARD_READ),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, MULTIPLE_AUTOMATIC_DOWNLOADS),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, FILE_READ_WRITE),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, AUTOPLAY),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, LOCAL_FONTS),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, MIDI_SYSTEM_EXCLUSIVE_MESSAGES),
    NAMED(COREWEBVIEW2_PERMISSION_KIND_, WINDOW_MANAGEMENT),
};
const Named<COREWEBVIEW2_PERMISSION_STATE> PERMISSION_STATES[] = {
    NAMED(COREWEBVIEW2_PERMISSION_STATE_, DEFAULT),
    NAMED(COREWEBVIEW2_PERMISSION_STATE_, ALLOW),
    NAMED(COREWEBVIEW2_PERMISSION_STATE_, DENY),
};
const Named<COREWEBVIEW2_SCRIPT_DIALOG_KIND> DIALOG_KINDS[] = {
    NAMED(COREWEBVIEW2_SCRIPT_DIALOG_KIND_, ALERT),
    NAMED(COREWEBVIEW2_SCRIPT_DIALOG_KIND_, CONFIRM),
    NAMED(COREWEBVIEW2_SCRIPT_DIALOG_KIND_, PROMPT),
    NAMED(COREWEBVIEW2_SCRIPT_DIALOG_KIND_, BEFOREUNLOAD),
};
const Named<COREWEBVIEW2_WEB_RESOURCE_CONTEXT> RESOURCE_CONTEXTS[] = {
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, ALL),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, DOCUMENT),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, STYLESHEET),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, IMAGE),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, MEDIA),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, FONT),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, SCRIPT),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, XML_HTTP_REQUEST),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, FETCH),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, TEXT_TRACK),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, EVENT_SOURCE),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, WEBSOCKET),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, MANIFEST),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, SIGNED_EXCHANGE),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, PING),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, CSP_VIOLATION_REPORT),
    NAMED(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_, OTHER),
};
const Named<COREWEBVIEW2_MOVE_FOCUS_REASON> FOCUS_REASONS[] = {
    NAMED(COREWEBVIEW2_MOVE_FOCUS_REASON_, PROGRAMMATIC),
    NAMED(COREWEBVIEW2_MOVE_FOCUS_REASON_, NEXT),
    NAMED(COREWEBVIEW2_MOVE_FOCUS_REASON_, PREVIOUS),
};

template <typename E, size_t N>
std::string name_of(const Named<E> (&table)[N], E value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry.name;
  return std::to_string(int(value));
}
template <typename E, size_t N>
bool value_of(const Named<E> (&table)[N], const std::string& name, E& value) {
  for (const auto& entry : table)
    if (name == entry.name) {
      value = entry.value;
      return true;
    }
  return false;
}

// ---- the answers --------------------------------------------------------------------------------

FILE* answers = nullptr;

void answer(const json& line) {
  if (!answers) return;
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(answers, "%s\n", text.c_str());
  std::fflush(answers);
}

// ---- objects
// --------------------------------------------------------------------------------------

// The head of every object: its vtable, what it is, its references and the interfaces it
// answers. Each object implements the newest of a line of interfaces, which inherit linearly.
struct Object {
  const void* vtable;
  const char* type_name;
  std::atomic<ULONG> references{1};
  std::vector<const IID*> interfaces;
  void (*destroy)(Object*);
};

template <typename T>
void destroy_object(Object* object) {
  delete static_cast<T*>(object);
}

HRESULT STDMETHODCALLTYPE query_interface(void* self, REFIID iid, void** out) {
  auto* object = static_cast<Object*>(self);
  if (!out) return E_POINTER;
  *out = nullptr;
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID* candidate : object->interfaces) known = known || IsEqualIID(iid, *candidate);
  if (!known) return E_NOINTERFACE;
  ++object->references;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) { return ++static_cast<Object*>(self)->references; }
ULONG STDMETHODCALLTYPE release(void* self) {
  auto* object = static_cast<Object*>(self);
  ULONG left = --object->references;
  if (left == 0) object->destroy(object);
  return left;
}

template <size_t SLOT>
HRESULT STDMETHODCALLTYPE not_implemented(void* self) {
  answer({{"not_implemented", static_cast<Object*>(self)->type_name}, {"slot", SLOT}});
  return E_NOTIMPL;
}
template <size_t... SLOTS>
constexpr std::array<void*, sizeof...(SLOTS)> stub_table(std::index_sequence<SLOTS...>) {
  return {reinterpret_cast<void*>(&not_implemented<SLOTS>)...};
}
const auto STUBS = stub_table(std::make_index_sequence<160>());

// A vtable of type V whose every method is a stub, but for IUnknown's three.
template <typename V>
V* new_vtable() {
  static_assert(sizeof(V) / sizeof(void*) <= STUBS.size());
  auto* table = new V;
  auto** slots = reinterpret_cast<void**>(table);
  for (size_t i = 0; i < sizeof(V) / sizeof(void*); ++i) slots[i] = STUBS[i];
  slots[0] = reinterpret_cast<void*>(&query_interface);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
  return table;
}

template <typename T, typename I>
T* self_of(I* pointer) {
  return static_cast<T*>(reinterpret_cast<Object*>(pointer));
}
template <typename I>
I* as(Object* object) {
  return reinterpret_cast<I*>(object);
}

// Holds one reference to any COM object, the double's own or the program's.
template <typename T>
struct Ref {
  T* pointer = nullptr;
  Ref() = default;
  explicit Ref(T* adopt) : pointer(adopt) {}
  Ref(const Ref& other) : pointer(other.pointer) {
    if (pointer) unknown()->lpVtbl->AddRef(unknown());
  }
  Ref& operator=(Ref other) {
    std::swap(pointer, other.pointer);
    return *this;
  }
  ~Ref() {
    if (pointer) unknown()->lpVtbl->Release(unknown());
  }
  IUnknown* unknown() const { return reinterpret_cast<IUnknown*>(pointer); }
  T* operator->() const { return pointer; }
  T* get() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }
};

// The program's callbacks, called through their C form: every event handler's Invoke takes a
// sender and an argument object; completion handlers take a status and a result.
struct EventHandlerVtbl {
  void* query_interface;
  void* add_ref;
  void* release;
  HRESULT(STDMETHODCALLTYPE* Invoke)(IUnknown* self, IUnknown* sender, IUnknown* args);
};
struct CompletionVtbl {
  void* query_interface;
  void* add_ref;
  void* release;
  HRESULT(STDMETHODCALLTYPE* Invoke)(IUnknown* self, HRESULT status, const void* result);
};

HRESULT invoke_event(IUnknown* handler, void* sender, Object* args) {
  auto* table = *reinterpret_cast<EventHandlerVtbl**>(handler);
  return table->Invoke(handler, static_cast<IUnknown*>(sender), reinterpret_cast<IUnknown*>(args));
}
HRESULT invoke_completion(IUnknown* handler, HRESULT status, const void* result) {
  auto* table = *reinterpret_cast<CompletionVtbl**>(handler);
  return table->Invoke(handler, status, result);
}

// Handlers of one object's events, by event name, in the order they were added.
struct Listeners {
  struct Entry {
    INT64 token;
    std::string event;
    IUnknown* handler;
  };
  std::vector<Entry> entries;
  INT64 next = 1;

  HRESULT add(const char* event, void* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    auto* unknown = static_cast<IUnknown*>(handler);
    unknown->lpVtbl->AddRef(unknown);
    entries.push_back({next, event, unknown});
    token->value = next++;
    answer({{"listen", event}});
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->token == token.value) {
        it->handler->lpVtbl->Release(it->handler);
        entries.erase(it);
        break;
      }
    return S_OK;
  }
  std::vector<IUnknown*> of(const std::string& event) const {
    std::vector<IUnknown*> result;
    for (const Entry& entry : entries)
      if (entry.event == event) result.push_back(entry.handler);
    return result;
  }
  // Calls each handler of `event`; the number called.
  size_t raise(const std::string& event, void* sender, Object* args) const {
    auto handlers = of(event);
    for (IUnknown* handler : handlers) {
      handler->lpVtbl->AddRef(handler);
      invoke_event(handler, sender, args);
      handler->lpVtbl->Release(handler);
    }
    return handlers.size();
  }
  void clear() {
    for (Entry& entry : entries) entry.handler->lpVtbl->Release(entry.handler);
    entries.clear();
  }
};

struct Engine;
Engine& engine();

// ---- deferrals
// ------------------------------------------------------------------------------------

struct Deferral : Object {
  bool completed = false;
};
void deferral_taken();
void deferral_completed();

HRESULT STDMETHODCALLTYPE deferral_complete(ICoreWebView2Deferral* self) {
  auto* deferral = self_of<Deferral>(self);
  if (deferral->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  deferral->completed = true;
  deferral_completed();
  return S_OK;
}

const ICoreWebView2DeferralVtbl* deferral_vtable() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2DeferralVtbl>();
    t->Complete = &deferral_complete;
    return t;
  }();
  return table;
}

HRESULT new_deferral(ICoreWebView2Deferral** out) {
  if (!out) return E_POINTER;
  // Handed out with the one reference that the caller owns.
  auto* deferral = new Deferral{
      {deferral_vtable(), "Deferral", 1, {&IID_ICoreWebView2Deferral}, &destroy_object<Deferral>}};
  deferral_taken();
  *out = as<ICoreWebView2Deferral>(deferral);
  return S_OK;
}

// ---- simple argument objects
// ------------------------------------------------------------------------

// Arguments of most events are a bag of values that the handler reads and, for a few, writes.
struct Args : Object {
  std::string uri;
  std::string text;    // a second text: a message, a challenge, an origin
  std::string text2;   // a third: a default text, a result path
  BOOL flag1 = FALSE;  // IsUserInitiated, IsSuccess, IsNewDocument, IsErrorPage
  BOOL flag2 = FALSE;  // IsRedirected
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  BOOL accepted = FALSE;
  INT64 number = 0;       // a navigation id, an HTTP status
  int kind = 0;           // an enumeration of the event
  int state = 0;          // a state the handler sets
  Ref<IUnknown> object;   // the new window, the response, the frame
  Ref<IUnknown> object2;  // the request's headers, the download operation
  std::string result_text;
  bool result_text_set = false;
};

Args* new_args(const void* vtable, const char* kind, std::vector<const IID*> interfaces) {
  auto* args = new Args;
  args->vtable = vtable;
  args->type_name = kind;
  args->interfaces = std::move(interfaces);
  args->destroy = &destroy_object<Args>;
  return args;
}

#define ARGS(I) self_of<Args>(self)
#define GET_TEXT(I, name, field)        \
  [](I* self, LPWSTR* out) -> HRESULT { \
    if (!out) return E_POINTER;         \
    *out = co_text(ARGS(I)->field);     \
    return S_OK;                        \
  }
#define GET_VALUE(I, T, field)     \
  [](I* self, T* out) -> HRESULT { \
    if (!out) return E_POINTER;    \
    *out = T(ARGS(I)->field);      \
    return S_OK;                   \
  }
#define PUT_VALUE(I, T, field)                        \
  [](I* self, T value) -> HRESULT {                   \
    ARGS(I)->field = decltype(ARGS(I)->field)(value); \
    return S_OK;                                      \
  }
#define GET_DEFERRAL(I) [](I*, ICoreWebView2Deferral** out) -> HRESULT { return new_deferral(out); }

// Request headers: read-only, empty.
struct Headers : Object {};
const ICoreWebView2HttpRequestHeadersVtbl* headers_vtable() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2HttpRequestHeadersVtbl>();
    t->GetHeader = [](ICoreWebView2HttpRequestHeaders*, LPCWSTR, LPWSTR* out) -> HRESULT {
      if (out) *out = nullptr;
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    };
    t->Contains = [](ICoreWebView2HttpRequestHeaders*, LPCWSTR, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = FALSE;
      return S_OK;
    };
    t->SetHeader = [](ICoreWebView2HttpRequestHeaders*, LPCWSTR, LPCWSTR) -> HRESULT {
      return E_ACCESSDENIED;
    };
    t->RemoveHeader = [](ICoreWebView2HttpRequestHeaders*, LPCWSTR) -> HRESULT {
      return E_ACCESSDENIED;
    };
    return t;
  }();
  return table;
}
IUnknown* new_headers() {
  auto* headers = new Headers{{headers_vtable(),
                               "HttpRequestHeaders",
                               1,
                               {&IID_ICoreWebView2HttpRequestHeaders},
                               &destroy_object<Headers>}};
  return reinterpret_cast<IUnknown*>(headers);
}

const void* navigation_starting_vtable() {
  using I = ICoreWebView2NavigationStartingEventArgs3;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_IsUserInitiated = GET_VALUE(I, BOOL, flag1);
    t->get_IsRedirected = GET_VALUE(I, BOOL, flag2);
    t->get_Cancel = GET_VALUE(I, BOOL, cancel);
    t->put_Cancel = PUT_VALUE(I, BOOL, cancel);
    t->get_NavigationId = GET_VALUE(I, UINT64, number);
    t->get_NavigationKind = GET_VALUE(I, COREWEBVIEW2_NAVIGATION_KIND, kind);
    t->get_RequestHeaders = [](I* self, ICoreWebView2HttpRequestHeaders** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* headers = ARGS(I)->object2.get();
      headers->lpVtbl->AddRef(headers);
      *out = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(headers);
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* navigation_completed_vtable() {
  using I = ICoreWebView2NavigationCompletedEventArgs2;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2NavigationCompletedEventArgs2Vtbl>();
    t->get_IsSuccess = GET_VALUE(I, BOOL, flag1);
    t->get_WebErrorStatus = GET_VALUE(I, COREWEBVIEW2_WEB_ERROR_STATUS, kind);
    t->get_NavigationId = GET_VALUE(I, UINT64, number);
    t->get_HttpStatusCode = GET_VALUE(I, int, state);
    return t;
  }();
  return table;
}

const void* source_changed_vtable() {
  using I = ICoreWebView2SourceChangedEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2SourceChangedEventArgsVtbl>();
    t->get_IsNewDocument = GET_VALUE(I, BOOL, flag1);
    return t;
  }();
  return table;
}

const void* content_loading_vtable() {
  using I = ICoreWebView2ContentLoadingEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ContentLoadingEventArgsVtbl>();
    t->get_IsErrorPage = GET_VALUE(I, BOOL, flag1);
    t->get_NavigationId = GET_VALUE(I, UINT64, number);
    return t;
  }();
  return table;
}

const void* dom_content_loaded_vtable() {
  using I = ICoreWebView2DOMContentLoadedEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2DOMContentLoadedEventArgsVtbl>();
    t->get_NavigationId = GET_VALUE(I, UINT64, number);
    return t;
  }();
  return table;
}

const void* frame_info_vtable() {
  using I = ICoreWebView2FrameInfo2;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2FrameInfo2Vtbl>();
    t->get_Name = GET_TEXT(I, Name, text);
    t->get_Source = GET_TEXT(I, Source, uri);
    t->get_FrameId = GET_VALUE(I, UINT32, number);
    t->get_ParentFrameInfo = [](I*, ICoreWebView2FrameInfo** out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* new_window_vtable() {
  using I = ICoreWebView2NewWindowRequestedEventArgs3;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2NewWindowRequestedEventArgs3Vtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_IsUserInitiated = GET_VALUE(I, BOOL, flag1);
    t->get_Handled = GET_VALUE(I, BOOL, handled);
    t->put_Handled = PUT_VALUE(I, BOOL, handled);
    t->get_Name = GET_TEXT(I, Name, text2);
    t->GetDeferral = GET_DEFERRAL(I);
    t->put_NewWindow = [](I* self, ICoreWebView2* window) -> HRESULT {
      Args* args = ARGS(I);
      if (args->object) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      if (window) {
        auto* unknown = reinterpret_cast<IUnknown*>(window);
        unknown->lpVtbl->AddRef(unknown);
        args->object = Ref<IUnknown>(unknown);
      }
      return S_OK;
    };
    t->get_NewWindow = [](I* self, ICoreWebView2** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* window = ARGS(I)->object.get();
      if (window) window->lpVtbl->AddRef(window);
      *out = reinterpret_cast<ICoreWebView2*>(window);
      return S_OK;
    };
    t->get_OriginalSourceFrameInfo = [](I* self, ICoreWebView2FrameInfo** out) -> HRESULT {
      if (!out) return E_POINTER;
      Args* args = ARGS(I);
      auto* info = new_args(frame_info_vtable(), "FrameInfo",
                            {&IID_ICoreWebView2FrameInfo, &IID_ICoreWebView2FrameInfo2});
      info->uri = args->text;  // the document that asked
      info->number = args->number;
      *out = as<ICoreWebView2FrameInfo>(info);
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* web_message_vtable() {
  using I = ICoreWebView2WebMessageReceivedEventArgs2;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>();
    t->get_Source = GET_TEXT(I, Source, uri);
    t->get_WebMessageAsJson = GET_TEXT(I, WebMessageAsJson, text);
    t->TryGetWebMessageAsString = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      auto value = json::parse(ARGS(I)->text, nullptr, false);
      if (!value.is_string()) return E_INVALIDARG;
      *out = co_text(value.get<std::string>());
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* process_failed_vtable() {
  using I = ICoreWebView2ProcessFailedEventArgs3;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ProcessFailedEventArgs3Vtbl>();
    t->get_ProcessFailedKind = GET_VALUE(I, COREWEBVIEW2_PROCESS_FAILED_KIND, kind);
    t->get_Reason = GET_VALUE(I, COREWEBVIEW2_PROCESS_FAILED_REASON, state);
    t->get_ExitCode = GET_VALUE(I, int, number);
    t->get_ProcessDescription = GET_TEXT(I, ProcessDescription, text);
    return t;
  }();
  return table;
}

const void* auth_response_vtable() {
  using I = ICoreWebView2BasicAuthenticationResponse;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2BasicAuthenticationResponseVtbl>();
    t->get_UserName = GET_TEXT(I, UserName, text);
    t->get_Password = GET_TEXT(I, Password, text2);
    t->put_UserName = [](I* self, LPCWSTR value) -> HRESULT {
      ARGS(I)->text = narrow(value);
      ARGS(I)->flag1 = TRUE;
      return S_OK;
    };
    t->put_Password = [](I* self, LPCWSTR value) -> HRESULT {
      ARGS(I)->text2 = narrow(value);
      ARGS(I)->flag1 = TRUE;
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* auth_vtable() {
  using I = ICoreWebView2BasicAuthenticationRequestedEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_Challenge = GET_TEXT(I, Challenge, text);
    t->get_Cancel = GET_VALUE(I, BOOL, cancel);
    t->put_Cancel = PUT_VALUE(I, BOOL, cancel);
    t->GetDeferral = GET_DEFERRAL(I);
    t->get_Response = [](I* self, ICoreWebView2BasicAuthenticationResponse** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* response = ARGS(I)->object.get();
      response->lpVtbl->AddRef(response);
      *out = reinterpret_cast<ICoreWebView2BasicAuthenticationResponse*>(response);
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* external_scheme_vtable() {
  using I = ICoreWebView2LaunchingExternalUriSchemeEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_InitiatingOrigin = GET_TEXT(I, InitiatingOrigin, text);
    t->get_IsUserInitiated = GET_VALUE(I, BOOL, flag1);
    t->get_Cancel = GET_VALUE(I, BOOL, cancel);
    t->put_Cancel = PUT_VALUE(I, BOOL, cancel);
    t->GetDeferral = GET_DEFERRAL(I);
    return t;
  }();
  return table;
}

const void* permission_vtable() {
  using I = ICoreWebView2PermissionRequestedEventArgs3;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2PermissionRequestedEventArgs3Vtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_PermissionKind = GET_VALUE(I, COREWEBVIEW2_PERMISSION_KIND, kind);
    t->get_IsUserInitiated = GET_VALUE(I, BOOL, flag1);
    t->get_State = GET_VALUE(I, COREWEBVIEW2_PERMISSION_STATE, state);
    t->put_State = PUT_VALUE(I, COREWEBVIEW2_PERMISSION_STATE, state);
    t->GetDeferral = GET_DEFERRAL(I);
    t->get_Handled = GET_VALUE(I, BOOL, handled);
    t->put_Handled = PUT_VALUE(I, BOOL, handled);
    t->get_SavesInProfile = GET_VALUE(I, BOOL, flag2);
    t->put_SavesInProfile = PUT_VALUE(I, BOOL, flag2);
    return t;
  }();
  return table;
}

// A download: the operation's own state and its StateChanged handlers.
struct Download : Args {
  Listeners listeners;
  int interrupt_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  INT64 received = 0;
};

const void* download_operation_vtable() {
  using I = ICoreWebView2DownloadOperation;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2DownloadOperationVtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_MimeType = GET_TEXT(I, MimeType, text);
    t->get_ContentDisposition = GET_TEXT(I, ContentDisposition, text2);
    t->get_ResultFilePath = GET_TEXT(I, ResultFilePath, result_text);
    t->get_TotalBytesToReceive = GET_VALUE(I, INT64, number);
    t->get_State = GET_VALUE(I, COREWEBVIEW2_DOWNLOAD_STATE, state);
    t->get_InterruptReason = [](I* self, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON(self_of<Download>(self)->interrupt_reason);
      return S_OK;
    };
    t->get_BytesReceived = [](I* self, INT64* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Download>(self)->received;
      return S_OK;
    };
    t->add_StateChanged = [](I* self, ICoreWebView2StateChangedEventHandler* h,
                             EventRegistrationToken* token) -> HRESULT {
      return self_of<Download>(self)->listeners.add("StateChanged", h, token);
    };
    t->remove_StateChanged = [](I* self, EventRegistrationToken token) -> HRESULT {
      return self_of<Download>(self)->listeners.remove(token);
    };
    return t;
  }();
  return table;
}

const void* download_vtable() {
  using I = ICoreWebView2DownloadStartingEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2DownloadStartingEventArgsVtbl>();
    t->get_Cancel = GET_VALUE(I, BOOL, cancel);
    t->put_Cancel = PUT_VALUE(I, BOOL, cancel);
    t->get_Handled = GET_VALUE(I, BOOL, handled);
    t->put_Handled = PUT_VALUE(I, BOOL, handled);
    t->GetDeferral = GET_DEFERRAL(I);
    t->get_ResultFilePath = GET_TEXT(I, ResultFilePath, result_text);
    t->put_ResultFilePath = [](I* self, LPCWSTR value) -> HRESULT {
      ARGS(I)->result_text = narrow(value);
      ARGS(I)->result_text_set = true;
      return S_OK;
    };
    t->get_DownloadOperation = [](I* self, ICoreWebView2DownloadOperation** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* operation = ARGS(I)->object.get();
      operation->lpVtbl->AddRef(operation);
      *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(operation);
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* script_dialog_vtable() {
  using I = ICoreWebView2ScriptDialogOpeningEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_Kind = GET_VALUE(I, COREWEBVIEW2_SCRIPT_DIALOG_KIND, kind);
    t->get_Message = GET_TEXT(I, Message, text);
    t->get_DefaultText = GET_TEXT(I, DefaultText, text2);
    t->get_ResultText = GET_TEXT(I, ResultText, result_text);
    t->put_ResultText = [](I* self, LPCWSTR value) -> HRESULT {
      ARGS(I)->result_text = narrow(value);
      ARGS(I)->result_text_set = true;
      return S_OK;
    };
    t->Accept = [](I* self) -> HRESULT {
      ARGS(I)->accepted = TRUE;
      return S_OK;
    };
    t->GetDeferral = GET_DEFERRAL(I);
    return t;
  }();
  return table;
}

// ---- web resources ------------------------------------------------------------------------------

const void* resource_request_vtable() {
  using I = ICoreWebView2WebResourceRequest;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2WebResourceRequestVtbl>();
    t->get_Uri = GET_TEXT(I, Uri, uri);
    t->get_Method = GET_TEXT(I, Method, text);
    t->get_Content = [](I*, IStream** out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      return S_OK;
    };
    t->get_Headers = [](I* self, ICoreWebView2HttpRequestHeaders** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* headers = ARGS(I)->object2.get();
      headers->lpVtbl->AddRef(headers);
      *out = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(headers);
      return S_OK;
    };
    return t;
  }();
  return table;
}

// A response the program made: its content stream, status and reason.
const void* resource_response_vtable() {
  using I = ICoreWebView2WebResourceResponse;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2WebResourceResponseVtbl>();
    t->get_StatusCode = GET_VALUE(I, int, number);
    t->put_StatusCode = PUT_VALUE(I, int, number);
    t->get_ReasonPhrase = GET_TEXT(I, ReasonPhrase, text);
    t->put_ReasonPhrase = [](I* self, LPCWSTR value) -> HRESULT {
      ARGS(I)->text = narrow(value);
      return S_OK;
    };
    t->get_Content = [](I* self, IStream** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* content = ARGS(I)->object.get();
      if (content) content->lpVtbl->AddRef(content);
      *out = reinterpret_cast<IStream*>(content);
      return S_OK;
    };
    t->put_Content = [](I* self, IStream* content) -> HRESULT {
      if (content) content->lpVtbl->AddRef(content);
      ARGS(I)->object = Ref<IUnknown>(reinterpret_cast<IUnknown*>(content));
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* resource_requested_vtable() {
  using I = ICoreWebView2WebResourceRequestedEventArgs2;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2WebResourceRequestedEventArgs2Vtbl>();
    t->get_Request = [](I* self, ICoreWebView2WebResourceRequest** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* request = ARGS(I)->object2.get();
      request->lpVtbl->AddRef(request);
      *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
      return S_OK;
    };
    t->get_Response = [](I* self, ICoreWebView2WebResourceResponse** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* response = ARGS(I)->object.get();
      if (response) response->lpVtbl->AddRef(response);
      *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
      return S_OK;
    };
    t->put_Response = [](I* self, ICoreWebView2WebResourceResponse* response) -> HRESULT {
      auto* unknown = reinterpret_cast<IUnknown*>(response);
      if (unknown) unknown->lpVtbl->AddRef(unknown);
      ARGS(I)->object = Ref<IUnknown>(unknown);
      return S_OK;
    };
    t->get_ResourceContext = GET_VALUE(I, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, kind);
    t->get_RequestedSourceKind =
        GET_VALUE(I, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS, state);
    t->GetDeferral = GET_DEFERRAL(I);
    return t;
  }();
  return table;
}

// ---- the engine ---------------------------------------------------------------------------------

struct Settings;
struct View;
struct Controller;
struct Frame;
struct Environment;

struct Script {
  std::string id;
  bool ready = false;  // its id has reached the program
};

// One navigation of the top-level document or of a frame.
struct Navigation {
  std::string uri;
  UINT64 id = 0;
  bool user = false;
  bool redirect = false;
  bool post = false;
  bool reload = false;
  std::string fail;          // a web error status name, for a load that fails
  size_t scripts_ready = 0;  // document-creation scripts whose id the program had at Navigate
};

struct Engine {
  bool no_runtime = false;
  std::vector<json> scenario;
  size_t next_event = 0;
  bool scenario_started = false;
  bool scenario_ended = false;
  std::string waiting_for;  // a {"wait_file": PATH} event holds the scenario until PATH exists
  std::deque<std::function<void()>> steps;
  int deferrals = 0;
  bool stepping = false;
  HWND pump_window = nullptr;

  Environment* environment = nullptr;
  Controller* controller = nullptr;  // the current one, not owned
  View* view = nullptr;              // the current one, not owned
  std::vector<Script> scripts;
  int next_script = 1;
  UINT64 next_navigation = 1;
  UINT32 next_frame = 1;
  std::string source = "about:blank";  // what get_Source says
  std::string document;                // the committed top-level document
  bool browser_dead = false;
  // The committed document's beforeunload handler: "" none, "ask" it asks to be left, "hang" it
  // never returns.
  std::string beforeunload;
  // How the user answers a question of the program's that comes up: a button's text, or "close"
  // (the user closes the window again instead).
  std::deque<std::string> user_answers;
  std::vector<HWND> questions_seen;
  // The text of the committed document, as find in the page searches it.
  std::string page_text;
  // Interfaces that this runtime is too old to have ({"runtime_lacks": [...]} in the scenario).
  std::vector<std::string> lacking;
  bool runtime_lacks(const std::string& name) const {
    return std::find(lacking.begin(), lacking.end(), name) != lacking.end();
  }

  void post_step() { PostMessageW(pump_window, WM_APP + 7, 0, 0); }
  void then(std::function<void()> step) {
    steps.push_back(std::move(step));
    post_step();
  }
  void run_step();
  void feed_next_event();
};

Engine& engine() {
  static Engine instance;
  return instance;
}

void deferral_taken() { ++engine().deferrals; }
void deferral_completed() {
  if (--engine().deferrals == 0) engine().post_step();
}

// How often a {"wait_file": PATH} event looks for its file.
constexpr UINT WAIT_FILE_TIMER = 1;
constexpr UINT WAIT_FILE_PERIOD_MS = 100;

// The file a {"wait_file": PATH} event waits for has appeared: it is removed (each such event
// waits for a file of its own making) and the scenario goes on.
void check_waited_file(HWND window) {
  Engine& e = engine();
  if (e.waiting_for.empty()) return;
  std::wstring path = widen(e.waiting_for);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  DeleteFileW(path.c_str());
  KillTimer(window, WAIT_FILE_TIMER);
  e.waiting_for.clear();
  answer({{"waited", narrow(path.c_str())}});
  e.post_step();
}

LRESULT CALLBACK pump_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP + 7) {
    engine().run_step();
    return 0;
  }
  if (message == WM_TIMER && wparam == WAIT_FILE_TIMER) {
    check_waited_file(window);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The double's own message-only window on the program's UI thread: every event and every
// completion is delivered from its messages, so all reach the program on that thread, serially.
void make_pump_window() {
  Engine& e = engine();
  if (e.pump_window) return;
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &pump_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"KestolEngineDoublePump";
  RegisterClassExW(&type);
  e.pump_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
}

void Engine::run_step() {
  // One step at a time, never inside a handler's own nested message loop.
  // A handler that pumps messages (the shell's hand-off to the browser may) meets this
  // message inside its call; the step after it posts another.
  if (stepping) return;
  if (deferrals > 0) return;  // the last Complete posts the next step
  if (steps.empty()) {
    if (waiting_for.empty()) feed_next_event();
    return;
  }
  auto step = std::move(steps.front());
  steps.pop_front();
  stepping = true;
  step();
  stepping = false;
  post_step();
}

// ---- settings -----------------------------------------------------------------------------------

struct Settings : Object {
  std::map<std::string, BOOL> flags;
  std::string user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) EngineDouble";
  BOOL flag(const char* name) const { return flags.at(name); }
};

#define SETTING(name)                                                       \
  t->get_##name = [](ICoreWebView2Settings9* self, BOOL* out) -> HRESULT {  \
    if (!out) return E_POINTER;                                             \
    *out = self_of<Settings>(self)->flags[#name];                           \
    return S_OK;                                                            \
  };                                                                        \
  t->put_##name = [](ICoreWebView2Settings9* self, BOOL value) -> HRESULT { \
    self_of<Settings>(self)->flags[#name] = value ? TRUE : FALSE;           \
    answer({{"set", #name}, {"value", value != FALSE}});                    \
    return S_OK;                                                            \
  };

const void* settings_vtable() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2Settings9Vtbl>();
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(AreHostObjectsAllowed)
    SETTING(IsZoomControlEnabled)
    SETTING(IsBuiltInErrorPageEnabled)
    SETTING(AreBrowserAcceleratorKeysEnabled)
    SETTING(IsPasswordAutosaveEnabled)
    SETTING(IsGeneralAutofillEnabled)
    SETTING(IsPinchZoomEnabled)
    SETTING(IsSwipeNavigationEnabled)
    SETTING(IsReputationCheckingRequired)
    SETTING(IsNonClientRegionSupportEnabled)
    t->get_UserAgent = [](ICoreWebView2Settings9* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<Settings>(self)->user_agent);
      return S_OK;
    };
    t->put_UserAgent = [](ICoreWebView2Settings9* self, LPCWSTR value) -> HRESULT {
      self_of<Settings>(self)->user_agent = narrow(value);
      answer({{"set", "UserAgent"}, {"value", narrow(value)}});
      return S_OK;
    };
    return t;
  }();
  return table;
}

Settings* new_settings() {
  auto* settings = new Settings;
  settings->vtable = settings_vtable();
  settings->type_name = "Settings";
  settings->interfaces = {
      &IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
      &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
      &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9};
  settings->destroy = &destroy_object<Settings>;
  // Every setting is on by default but password autosave; reputation checks are not required.
  for (const char* name :
       {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled",
        "IsStatusBarEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
        "AreHostObjectsAllowed", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled",
        "AreBrowserAcceleratorKeysEnabled", "IsGeneralAutofillEnabled", "IsPinchZoomEnabled",
        "IsSwipeNavigationEnabled"})
    settings->flags[name] = TRUE;
  settings->flags["IsPasswordAutosaveEnabled"] = FALSE;
  settings->flags["IsReputationCheckingRequired"] = FALSE;
  settings->flags["IsNonClientRegionSupportEnabled"] = FALSE;
  return settings;
}

// ---- frames -------------------------------------------------------------------------------------

struct Frame : Object {
  Listeners listeners;
  std::string name;
  std::string source;
  UINT32 id = 0;
  bool destroyed = false;
};

#define FRAME_EVENT(name)                                                                     \
  t->add_##name = [](ICoreWebView2Frame6* self, ICoreWebView2Frame##name##EventHandler* h,    \
                     EventRegistrationToken* token) -> HRESULT {                              \
    return self_of<Frame>(self)->listeners.add("Frame." #name, h, token);                     \
  };                                                                                          \
  t->remove_##name = [](ICoreWebView2Frame6* self, EventRegistrationToken token) -> HRESULT { \
    return self_of<Frame>(self)->listeners.remove(token);                                     \
  };

const void* frame_vtable() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2Frame6Vtbl>();
    t->get_Name = [](ICoreWebView2Frame6* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<Frame>(self)->name);
      return S_OK;
    };
    t->get_FrameId = [](ICoreWebView2Frame6* self, UINT32* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Frame>(self)->id;
      return S_OK;
    };
    t->IsDestroyed = [](ICoreWebView2Frame6* self, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Frame>(self)->destroyed;
      return S_OK;
    };
    FRAME_EVENT(NameChanged)
    FRAME_EVENT(Destroyed)
    FRAME_EVENT(NavigationStarting)
    FRAME_EVENT(ContentLoading)
    FRAME_EVENT(NavigationCompleted)
    FRAME_EVENT(DOMContentLoaded)
    FRAME_EVENT(WebMessageReceived)
    FRAME_EVENT(PermissionRequested)
    FRAME_EVENT(ScreenCaptureStarting)
    t->PostWebMessageAsJson = [](ICoreWebView2Frame6* self, LPCWSTR text) -> HRESULT {
      auto value = json::parse(narrow(text), nullptr, false);
      answer({{"frame_reply", value.is_discarded() ? json(narrow(text)) : value},
              {"frame", self_of<Frame>(self)->source}});
      return S_OK;
    };
    t->PostWebMessageAsString = [](ICoreWebView2Frame6* self, LPCWSTR text) -> HRESULT {
      answer({{"frame_reply", narrow(text)}, {"frame", self_of<Frame>(self)->source}});
      return S_OK;
    };
    t->ExecuteScript = [](ICoreWebView2Frame6* self, LPCWSTR script,
                          ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
      answer({{"frame_execute_script", narrow(script).substr(0, 120)},
              {"frame", self_of<Frame>(self)->source}});
      if (done) {
        auto* handler = reinterpret_cast<IUnknown*>(done);
        handler->lpVtbl->AddRef(handler);
        engine().then([handler] {
          invoke_completion(handler, S_OK, L"null");
          handler->lpVtbl->Release(handler);
        });
      }
      return S_OK;
    };
    return t;
  }();
  return table;
}

Frame* new_frame(const std::string& source) {
  auto* frame = new Frame;
  frame->vtable = frame_vtable();
  frame->type_name = "Frame";
  frame->interfaces = {&IID_ICoreWebView2Frame,  &IID_ICoreWebView2Frame2,
                       &IID_ICoreWebView2Frame3, &IID_ICoreWebView2Frame4,
                       &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6};
  frame->destroy = [](Object* object) {
    static_cast<Frame*>(object)->listeners.clear();
    delete static_cast<Frame*>(object);
  };
  frame->source = source;
  frame->id = engine().next_frame++;
  frame->name = "frame" + std::to_string(frame->id);
  return frame;
}

// ---- the page (ICoreWebView2_27)
// -------------------------------------------------------------------

struct Filter {
  std::string pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  bool all_frames;  // added with request source kinds: every frame, not only same-origin ones
};

struct View : Object {
  Listeners listeners;
  Settings* settings = nullptr;
  std::vector<Filter> filters;
  std::vector<Frame*> frames;  // the top-level document's frames, owned
  Object* find = nullptr;      // ICoreWebView2_28's Find, made when first asked for, owned
  bool closed = false;
};

void destroy_view(Object* object) {
  auto* view = static_cast<View*>(object);
  view->listeners.clear();
  for (Frame* frame : view->frames) release(frame);
  if (view->find) release(view->find);
  if (view->settings) release(view->settings);
  if (engine().view == view) engine().view = nullptr;
  delete view;
}

HRESULT dead_view(View* view) {
  return view->closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

void start_navigation(Navigation navigation);

#define VIEW_EVENT(name, handler_type)                                                     \
  t->add_##name = [](ICoreWebView2_27* self, handler_type* h,                              \
                     EventRegistrationToken* token) -> HRESULT {                           \
    return self_of<View>(self)->listeners.add(#name, h, token);                            \
  };                                                                                       \
  t->remove_##name = [](ICoreWebView2_27* self, EventRegistrationToken token) -> HRESULT { \
    return self_of<View>(self)->listeners.remove(token);                                   \
  };

void send_reply(const std::string& text, bool as_json) {
  if (as_json) {
    auto value = json::parse(text, nullptr, false);
    answer({{"reply", value.is_discarded() ? json(text) : value}, {"to", engine().document}});
  } else {
    answer({{"reply_string", text}, {"to", engine().document}});
  }
}

const void* view_vtable() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2_27Vtbl>();
    t->get_Settings = [](ICoreWebView2_27* self, ICoreWebView2Settings** out) -> HRESULT {
      if (!out) return E_POINTER;
      View* view = self_of<View>(self);
      if (HRESULT dead = dead_view(view); FAILED(dead)) return dead;
      add_ref(view->settings);
      *out = as<ICoreWebView2Settings>(view->settings);
      return S_OK;
    };
    t->get_Source = [](ICoreWebView2_27* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      *out = co_text(engine().source);
      return S_OK;
    };
    t->get_DocumentTitle = [](ICoreWebView2_27*, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text("");
      return S_OK;
    };
    t->get_Environment = [](ICoreWebView2_27*, ICoreWebView2Environment** out) -> HRESULT {
      if (!out) return E_POINTER;
      Object* environment = reinterpret_cast<Object*>(engine().environment);
      if (environment) add_ref(environment);
      *out = reinterpret_cast<ICoreWebView2Environment*>(environment);
      return environment ? S_OK : E_FAIL;
    };
    t->get_BrowserProcessId = [](ICoreWebView2_27*, UINT32* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = GetCurrentProcessId();
      return S_OK;
    };
    t->Navigate = [](ICoreWebView2_27* self, LPCWSTR uri) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      std::string address = narrow(uri);
      size_t ready = 0, pending = 0;
      for (const Script& script : engine().scripts) (script.ready ? ready : pending)++;
      answer({{"navigate_call", address}, {"scripts_pending", pending}});
      if (address.find(':') == std::string::npos) return E_INVALIDARG;
      Navigation navigation;
      navigation.uri = address;
      navigation.user = true;  // navigations the program starts count as user initiated
      navigation.scripts_ready = ready;
      engine().then([navigation] { start_navigation(navigation); });
      return S_OK;
    };
    t->NavigateToString = [](ICoreWebView2_27* self, LPCWSTR html) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      answer({{"navigate_to_string", narrow(html).size()}});
      return S_OK;
    };
    t->Reload = [](ICoreWebView2_27* self) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      answer({{"reload_call", engine().source}});
      Navigation navigation;
      navigation.uri = engine().source;
      navigation.user = true;
      navigation.reload = true;
      for (const Script& script : engine().scripts) navigation.scripts_ready += script.ready;
      engine().then([navigation] { start_navigation(navigation); });
      return S_OK;
    };
    t->Stop = [](ICoreWebView2_27* self) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      answer({{"stop_call", true}});
      return S_OK;
    };
    t->ShowPrintUI = [](ICoreWebView2_27* self, COREWEBVIEW2_PRINT_DIALOG_KIND kind) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      answer({{"print_ui", kind == COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM ? "SYSTEM" : "BROWSER"},
              {"document", engine().document}});
      return S_OK;
    };
    t->OpenDevToolsWindow = [](ICoreWebView2_27*) -> HRESULT {
      answer({{"devtools_opened", true}});
      return S_OK;
    };
    VIEW_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    VIEW_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    VIEW_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
    VIEW_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
    VIEW_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    VIEW_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    VIEW_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    VIEW_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
    VIEW_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    VIEW_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    VIEW_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    VIEW_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    VIEW_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
    VIEW_EVENT(ContainsFullScreenElementChanged,
               ICoreWebView2ContainsFullScreenElementChangedEventHandler)
    VIEW_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    VIEW_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
    VIEW_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
    VIEW_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
    VIEW_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
    VIEW_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
    VIEW_EVENT(ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler)
    VIEW_EVENT(IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler)
    VIEW_EVENT(IsDocumentPlayingAudioChanged,
               ICoreWebView2IsDocumentPlayingAudioChangedEventHandler)
    VIEW_EVENT(IsDefaultDownloadDialogOpenChanged,
               ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler)
    VIEW_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler)
    VIEW_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
    VIEW_EVENT(StatusBarTextChanged, ICoreWebView2StatusBarTextChangedEventHandler)
    VIEW_EVENT(ServerCertificateErrorDetected,
               ICoreWebView2ServerCertificateErrorDetectedEventHandler)
    VIEW_EVENT(FaviconChanged, ICoreWebView2FaviconChangedEventHandler)
    VIEW_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
    VIEW_EVENT(NotificationReceived, ICoreWebView2NotificationReceivedEventHandler)
    VIEW_EVENT(SaveAsUIShowing, ICoreWebView2SaveAsUIShowingEventHandler)
    VIEW_EVENT(SaveFileSecurityCheckStarting,
               ICoreWebView2SaveFileSecurityCheckStartingEventHandler)
    VIEW_EVENT(ScreenCaptureStarting, ICoreWebView2ScreenCaptureStartingEventHandler)

    t->AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2_27* self, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      Engine& e = engine();
      std::string text = narrow(script);
      std::string id = std::to_string(e.next_script++);
      e.scripts.push_back({id, false});
      answer({{"add_script", id}, {"bytes", text.size()}, {"text", text.substr(0, 120)}});
      // The id reaches the program later, from the loop: only then is the script active.
      IUnknown* handler = reinterpret_cast<IUnknown*>(done);
      if (handler) handler->lpVtbl->AddRef(handler);
      e.then([handler, id] {
        for (Script& s : engine().scripts)
          if (s.id == id) s.ready = true;
        if (handler) {
          std::wstring wide = widen(id);
          invoke_completion(handler, S_OK, wide.c_str());
          handler->lpVtbl->Release(handler);
        }
      });
      return S_OK;
    };
    t->ExecuteScript = [](ICoreWebView2_27* self, LPCWSTR script,
                          ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
      if (HRESULT dead = dead_view(self_of<View>(self)); FAILED(dead)) return dead;
      answer({{"execute_script", narrow(script).substr(0, 120)}});
      IUnknown* handler = reinterpret_cast<IUnknown*>(done);
      if (handler) {
        handler->lpVtbl->AddRef(handler);
        engine().then([handler] {
          invoke_completion(handler, S_OK, L"null");
          handler->lpVtbl->Release(handler);
        });
      }
      return S_OK;
    };
    t->PostWebMessageAsJson = [](ICoreWebView2_27* self, LPCWSTR text) -> HRESULT {
      View* view = self_of<View>(self);
      if (HRESULT dead = dead_view(view); FAILED(dead)) return dead;
      if (!view->settings->flag("IsWebMessageEnabled")) return E_ACCESSDENIED;
      send_reply(narrow(text), true);
      return S_OK;
    };
    t->PostWebMessageAsString = [](ICoreWebView2_27* self, LPCWSTR text) -> HRESULT {
      View* view = self_of<View>(self);
      if (HRESULT dead = dead_view(view); FAILED(dead)) return dead;
      if (!view->settings->flag("IsWebMessageEnabled")) return E_ACCESSDENIED;
      send_reply(narrow(text), false);
      return S_OK;
    };
    t->AddWebResourceRequestedFilter = [](ICoreWebView2_27* self, LPCWSTR uri,
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
      if (!uri) return E_INVALIDARG;
      self_of<View>(self)->filters.push_back({narrow(uri), context, false});
      answer({{"filter", narrow(uri)}, {"context", name_of(RESOURCE_CONTEXTS, context)}});
      return S_OK;
    };
    t->RemoveWebResourceRequestedFilter = [](ICoreWebView2_27* self, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
      auto& filters = self_of<View>(self)->filters;
      for (auto it = filters.begin(); it != filters.end(); ++it)
        if (!it->all_frames && it->pattern == narrow(uri) && it->context == context) {
          filters.erase(it);
          return S_OK;
        }
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    };
    t->AddWebResourceRequestedFilterWithRequestSourceKinds =
        [](ICoreWebView2_27* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
      if (!uri || kinds == 0) return E_INVALIDARG;
      bool documents = (kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0;
      if (documents) self_of<View>(self)->filters.push_back({narrow(uri), context, true});
      answer({{"filter", narrow(uri)},
              {"context", name_of(RESOURCE_CONTEXTS, context)},
              {"source_kinds", int(kinds)}});
      return S_OK;
    };
    return t;
  }();
  return table;
}

// ---- find in the page ----------------------------------------------------------------------

// Options of a search (ICoreWebView2Environment15::CreateFindOptions); the session takes a copy
// at Start, so later changes to the object do not reach it.
struct FindSearch {
  std::string term;
  BOOL case_sensitive = FALSE;
  BOOL highlight_all = TRUE;
  BOOL match_word = FALSE;
  BOOL suppress_dialog = FALSE;
};
struct FindOptions : Object {
  FindSearch search;
};

const void* find_options_vtable() {
  using I = ICoreWebView2FindOptions;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2FindOptionsVtbl>();
    t->get_FindTerm = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<FindOptions>(self)->search.term);
      return S_OK;
    };
    t->put_FindTerm = [](I* self, LPCWSTR value) -> HRESULT {
      self_of<FindOptions>(self)->search.term = narrow(value);
      return S_OK;
    };
#define FIND_OPTION(name, field)                                     \
  t->get_##name = [](I* self, BOOL* out) -> HRESULT {                \
    if (!out) return E_POINTER;                                      \
    *out = self_of<FindOptions>(self)->search.field;                 \
    return S_OK;                                                     \
  };                                                                 \
  t->put_##name = [](I* self, BOOL value) -> HRESULT {               \
    self_of<FindOptions>(self)->search.field = value ? TRUE : FALSE; \
    return S_OK;                                                     \
  };
    FIND_OPTION(IsCaseSensitive, case_sensitive)
    FIND_OPTION(ShouldHighlightAllMatches, highlight_all)
    FIND_OPTION(ShouldMatchWord, match_word)
    FIND_OPTION(SuppressDefaultFindDialog, suppress_dialog)
#undef FIND_OPTION
    return t;
  }();
  return table;
}

HRESULT new_find_options(ICoreWebView2FindOptions** out) {
  if (!out) return E_POINTER;
  auto* options = new FindOptions;
  options->vtable = find_options_vtable();
  options->type_name = "FindOptions";
  options->interfaces = {&IID_ICoreWebView2FindOptions};
  options->destroy = &destroy_object<FindOptions>;
  *out = as<ICoreWebView2FindOptions>(options);
  return S_OK;
}

// A view's find session. Start is asynchronous and replaces the session; its events come only
// once Start has completed; FindNext and FindPrevious wrap, and do nothing without a session.
struct Find : Object {
  Listeners listeners;
  bool session = false;
  FindSearch options;  // the session's copy
  INT32 count = 0;
  INT32 active = -1;
  bool backwards = false;  // the latest move went to the previous match
};

// How often `term` is found in the page's text, as the options ask.
INT32 count_matches(const FindSearch& options) {
  std::wstring text = widen(engine().page_text), term = widen(options.term);
  if (term.empty()) return 0;
  if (!options.case_sensitive) {
    CharLowerBuffW(text.data(), DWORD(text.size()));
    CharLowerBuffW(term.data(), DWORD(term.size()));
  }
  auto word_character = [&](size_t at) {
    return at < text.size() && IsCharAlphaNumericW(text[at]);
  };
  INT32 count = 0;
  for (size_t at = text.find(term); at != std::wstring::npos; at = text.find(term, at)) {
    bool whole = !options.match_word ||
                 ((at == 0 || !word_character(at - 1)) && !word_character(at + term.size()));
    if (whole) {
      ++count;
      at += term.size();
    } else {
      ++at;
    }
  }
  return count;
}

void move_in_find(Find* find, bool backwards) {
  find->backwards = backwards;
  if (find->count > 0) {
    if (backwards)
      find->active = find->active <= 1 ? find->count : find->active - 1;
    else
      find->active = find->active >= find->count ? 1 : find->active + 1;
  }
  answer({{backwards ? "find_previous" : "find_next", find->active}, {"of", find->count}});
  find->listeners.raise("ActiveMatchIndexChanged", find, nullptr);
}

// FindNext and FindPrevious: a step through the session's matches; without a session, a note.
HRESULT step_in_find(Find* find, bool backwards) {
  if (!find->session)
    answer({{backwards ? "find_previous" : "find_next", "no session"}});
  else
    move_in_find(find, backwards);
  return S_OK;
}

const void* find_vtable() {
  using I = ICoreWebView2Find;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2FindVtbl>();
    t->get_ActiveMatchIndex = [](I* self, INT32* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Find>(self)->active;
      return S_OK;
    };
    t->get_MatchCount = [](I* self, INT32* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Find>(self)->count;
      return S_OK;
    };
    t->add_ActiveMatchIndexChanged = [](I* self,
                                        ICoreWebView2FindActiveMatchIndexChangedEventHandler* h,
                                        EventRegistrationToken* token) -> HRESULT {
      return self_of<Find>(self)->listeners.add("ActiveMatchIndexChanged", h, token);
    };
    t->remove_ActiveMatchIndexChanged = [](I* self, EventRegistrationToken token) -> HRESULT {
      return self_of<Find>(self)->listeners.remove(token);
    };
    t->add_MatchCountChanged = [](I* self, ICoreWebView2FindMatchCountChangedEventHandler* h,
                                  EventRegistrationToken* token) -> HRESULT {
      return self_of<Find>(self)->listeners.add("MatchCountChanged", h, token);
    };
    t->remove_MatchCountChanged = [](I* self, EventRegistrationToken token) -> HRESULT {
      return self_of<Find>(self)->listeners.remove(token);
    };
    t->Start = [](I* self, ICoreWebView2FindOptions* given,
                  ICoreWebView2FindStartCompletedHandler* done) -> HRESULT {
      if (!given) return E_INVALIDARG;
      Find* find = self_of<Find>(self);
      const FindSearch options = self_of<FindOptions>(given)->search;
      answer({{"find_start", options.term},
              {"case_sensitive", options.case_sensitive != FALSE},
              {"match_word", options.match_word != FALSE},
              {"highlight_all", options.highlight_all != FALSE},
              {"suppress_default_dialog", options.suppress_dialog != FALSE}});
      // The same search again, without Stop in between, goes on as the latest move did.
      const bool same = find->session && find->options.term == options.term &&
                        find->options.case_sensitive == options.case_sensitive &&
                        find->options.match_word == options.match_word;
      auto* handler = reinterpret_cast<IUnknown*>(done);
      if (handler) handler->lpVtbl->AddRef(handler);
      add_ref(find);
      engine().then([find, handler, same, copy = options] {
        find->options = copy;
        if (!copy.suppress_dialog) answer({{"find_bar", "the engine's own"}});
        if (same) {
          if (handler) invoke_completion(handler, S_OK, nullptr);
          move_in_find(find, find->backwards);
        } else {
          find->session = true;
          find->count = count_matches(find->options);
          find->active = find->count > 0 ? 1 : -1;
          find->backwards = false;
          answer({{"find_started", copy.term}, {"matches", find->count}, {"active", find->active}});
          if (handler) invoke_completion(handler, S_OK, nullptr);
          find->listeners.raise("MatchCountChanged", find, nullptr);
          find->listeners.raise("ActiveMatchIndexChanged", find, nullptr);
        }
        if (handler) handler->lpVtbl->Release(handler);
        release(find);
      });
      return S_OK;
    };
    t->FindNext = [](I* self) -> HRESULT { return step_in_find(self_of<Find>(self), false); };
    t->FindPrevious = [](I* self) -> HRESULT { return step_in_find(self_of<Find>(self), true); };
    t->Stop = [](I* self) -> HRESULT {
      Find* find = self_of<Find>(self);
      answer({{"find_stop", find->session ? "session" : "no session"}});
      find->session = false;
      find->count = 0;
      find->active = -1;
      return S_OK;
    };
    return t;
  }();
  return table;
}

Find* new_find() {
  auto* find = new Find;
  find->vtable = find_vtable();
  find->type_name = "Find";
  find->interfaces = {&IID_ICoreWebView2Find};
  find->destroy = [](Object* object) {
    static_cast<Find*>(object)->listeners.clear();
    delete static_cast<Find*>(object);
  };
  return find;
}

// The view's table with ICoreWebView2_28's Find after ICoreWebView2_27's methods.
const void* view_vtable_with_find() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2_28Vtbl>();
    std::memcpy(static_cast<void*>(t), view_vtable(), sizeof(ICoreWebView2_27Vtbl));
    t->get_Find = [](ICoreWebView2_28* self, ICoreWebView2Find** out) -> HRESULT {
      if (!out) return E_POINTER;
      View* view = self_of<View>(self);
      if (HRESULT dead = dead_view(view); FAILED(dead)) return dead;
      if (!view->find) view->find = new_find();
      add_ref(view->find);
      *out = as<ICoreWebView2Find>(view->find);
      return S_OK;
    };
    return t;
  }();
  return table;
}

View* new_view() {
  auto* view = new View;
  view->vtable = view_vtable();
  view->type_name = "CoreWebView2";
  view->interfaces = {
      &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
      &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
      &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
      &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
      &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
      &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24,
      &IID_ICoreWebView2_25, &IID_ICoreWebView2_26, &IID_ICoreWebView2_27};
  if (!engine().runtime_lacks("ICoreWebView2_28")) {
    view->vtable = view_vtable_with_find();
    view->interfaces.push_back(&IID_ICoreWebView2_28);
  }
  view->destroy = &destroy_view;
  view->settings = new_settings();
  return view;
}

// ---- the controller
// -------------------------------------------------------------------------------

struct Controller : Object {
  Listeners listeners;
  View* view = nullptr;  // owned
  HWND parent = nullptr;
  HWND child = nullptr;
  RECT bounds{};
  BOOL visible = TRUE;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  double zoom = 1.0;
  BOOL external_drop = TRUE;
  bool closed = false;
};

void close_controller(Controller* controller) {
  if (controller->closed) return;
  controller->closed = true;
  controller->listeners.clear();
  if (controller->view) {
    controller->view->closed = true;
    controller->view->listeners.clear();
  }
  if (controller->child) DestroyWindow(controller->child);
  controller->child = nullptr;
  if (engine().controller == controller) engine().controller = nullptr;
}

void destroy_controller(Object* object) {
  auto* controller = static_cast<Controller*>(object);
  close_controller(controller);
  if (controller->view) release(controller->view);
  delete controller;
}

HRESULT dead_controller(Controller* controller) {
  return controller->closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

json rect_json(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

#define CONTROLLER_EVENT(name, handler_type)                                                       \
  t->add_##name = [](ICoreWebView2Controller4* self, handler_type* h,                              \
                     EventRegistrationToken* token) -> HRESULT {                                   \
    return self_of<Controller>(self)->listeners.add(#name, h, token);                              \
  };                                                                                               \
  t->remove_##name = [](ICoreWebView2Controller4* self, EventRegistrationToken token) -> HRESULT { \
    return self_of<Controller>(self)->listeners.remove(token);                                     \
  };

const void* controller_vtable() {
  using I = ICoreWebView2Controller4;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2Controller4Vtbl>();
    t->get_CoreWebView2 = [](I* self, ICoreWebView2** out) -> HRESULT {
      if (!out) return E_POINTER;
      Controller* controller = self_of<Controller>(self);
      if (HRESULT dead = dead_controller(controller); FAILED(dead)) return dead;
      add_ref(controller->view);
      *out = as<ICoreWebView2>(controller->view);
      return S_OK;
    };
    t->get_IsVisible = [](I* self, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Controller>(self)->visible;
      return S_OK;
    };
    t->put_IsVisible = [](I* self, BOOL visible) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      if (HRESULT dead = dead_controller(controller); FAILED(dead)) return dead;
      controller->visible = visible;
      if (controller->child) ShowWindow(controller->child, visible ? SW_SHOWNA : SW_HIDE);
      answer({{"set", "IsVisible"}, {"value", visible != FALSE}});
      return S_OK;
    };
    t->get_Bounds = [](I* self, RECT* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Controller>(self)->bounds;
      return S_OK;
    };
    t->put_Bounds = [](I* self, RECT bounds) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      if (HRESULT dead = dead_controller(controller); FAILED(dead)) return dead;
      controller->bounds = bounds;
      if (controller->child)
        MoveWindow(controller->child, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, FALSE);
      RECT client{};
      GetClientRect(controller->parent, &client);
      answer({{"set", "Bounds"},
              {"value", rect_json(bounds)},
              {"parent_client", rect_json(client)},
              {"fills_parent", EqualRect(&bounds, &client) != FALSE}});
      return S_OK;
    };
    t->get_ZoomFactor = [](I* self, double* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Controller>(self)->zoom;
      return S_OK;
    };
    t->put_ZoomFactor = [](I* self, double zoom) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      const bool changed = controller->zoom != zoom;
      controller->zoom = zoom;
      answer({{"set", "ZoomFactor"}, {"value", zoom}});
      // ZoomFactorChanged follows a change made through the property as one made by the user.
      if (changed) {
        add_ref(controller);
        engine().then([controller] {
          if (!controller->closed)
            controller->listeners.raise("ZoomFactorChanged", controller, nullptr);
          release(controller);
        });
      }
      return S_OK;
    };
    t->MoveFocus = [](I* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      if (HRESULT dead = dead_controller(controller); FAILED(dead)) return dead;
      if (controller->child) SetFocus(controller->child);
      answer({{"focus", name_of(FOCUS_REASONS, reason)}});
      return S_OK;
    };
    t->NotifyParentWindowPositionChanged = [](I* self) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      if (HRESULT dead = dead_controller(controller); FAILED(dead)) return dead;
      answer({{"parent_moved", true}});
      return S_OK;
    };
    t->Close = [](I* self) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      answer({{"close_call", true}});
      close_controller(controller);
      return S_OK;
    };
    t->get_ParentWindow = [](I* self, HWND* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Controller>(self)->parent;
      return S_OK;
    };
    t->get_DefaultBackgroundColor = [](I* self, COREWEBVIEW2_COLOR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Controller>(self)->background;
      return S_OK;
    };
    t->put_DefaultBackgroundColor = [](I* self, COREWEBVIEW2_COLOR colour) -> HRESULT {
      Controller* controller = self_of<Controller>(self);
      if (HRESULT dead = dead_controller(controller); FAILED(dead)) return dead;
      if (colour.A != 0 && colour.A != 255) return E_INVALIDARG;
      controller->background = colour;
      // When it is set tells whether a white page area may have shown first.
      answer({{"set", "DefaultBackgroundColor"},
              {"value", json::array({colour.A, colour.R, colour.G, colour.B})},
              {"navigations_before", engine().next_navigation - 1}});
      return S_OK;
    };
    t->get_AllowExternalDrop = [](I* self, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<Controller>(self)->external_drop;
      return S_OK;
    };
    t->put_AllowExternalDrop = [](I* self, BOOL allow) -> HRESULT {
      self_of<Controller>(self)->external_drop = allow;
      answer({{"set", "AllowExternalDrop"}, {"value", allow != FALSE}});
      return S_OK;
    };
    CONTROLLER_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
    CONTROLLER_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
    CONTROLLER_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
    CONTROLLER_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
    CONTROLLER_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
    CONTROLLER_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler)
    return t;
  }();
  return table;
}

LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

Controller* new_controller(HWND parent) {
  auto* controller = new Controller;
  controller->vtable = controller_vtable();
  controller->type_name = "Controller";
  controller->interfaces = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                            &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4};
  controller->destroy = &destroy_controller;
  controller->parent = parent;
  controller->view = new_view();
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &child_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"KestolEngineDoubleView";
  RegisterClassExW(&type);
  // The page area's own child window exists before CreateCoreWebView2Controller returns.
  controller->child = CreateWindowExW(0, type.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                      parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  return controller;
}

// WEBVIEW2_DEFAULT_BACKGROUND_COLOR as the engine reads it: hexadecimal AARRGGBB, an optional
// "0x" before it; fewer than eight digits leave the alpha at 0.
std::optional<COREWEBVIEW2_COLOR> background_from_environment() {
  wchar_t value[64];
  DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 64);
  if (length == 0 || length >= 64) return std::nullopt;
  std::string text = narrow(value);
  if (text.starts_with("0x") || text.starts_with("0X")) text.erase(0, 2);
  if (text.empty() || text.size() > 8 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  unsigned long argb = std::stoul(text, nullptr, 16);
  return COREWEBVIEW2_COLOR{BYTE(argb >> 24), BYTE(argb >> 16), BYTE(argb >> 8), BYTE(argb)};
}

// A scenario that starts with {"close": true, "before": "page_area"}: the user closes the
// window while the page area is being made.
void close_before_page_area(HWND root) {
  Engine& e = engine();
  if (e.next_event != 0 || e.scenario.empty()) return;
  const json& first = e.scenario[0];
  if (!first.contains("close") || first.value("before", "") != "page_area") return;
  e.next_event = 1;
  answer({{"event", first}});
  answer({{"close", "window"}});
  PostMessageW(root, WM_CLOSE, 0, 0);
}

// ---- the environment
// ------------------------------------------------------------------------------

struct Environment : Object {
  Listeners listeners;
  std::string user_data_folder;
};

HRESULT new_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                     ICoreWebView2WebResourceResponse** out) {
  if (!out) return E_POINTER;
  auto* response = new_args(resource_response_vtable(), "WebResourceResponse",
                            {&IID_ICoreWebView2WebResourceResponse});
  if (content) content->lpVtbl->AddRef(content);
  response->object = Ref<IUnknown>(reinterpret_cast<IUnknown*>(content));
  response->number = status;
  response->text = narrow(reason);
  response->text2 = narrow(headers);
  *out = as<ICoreWebView2WebResourceResponse>(response);
  return S_OK;
}

// CreateCoreWebView2Controller: the page area's child window at once, the controller from the
// loop. The background colour named in WEBVIEW2_DEFAULT_BACKGROUND_COLOR applies from the start.
HRESULT STDMETHODCALLTYPE
create_controller(ICoreWebView2Environment14*, HWND parent,
                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  if (!done) return E_INVALIDARG;
  if (!IsWindow(parent)) return E_INVALIDARG;
  Controller* controller = new_controller(parent);
  engine().browser_dead = false;
  if (auto colour = background_from_environment()) {
    controller->background = *colour;
    answer({{"set", "DefaultBackgroundColor"},
            {"value", json::array({colour->A, colour->R, colour->G, colour->B})},
            {"from", "WEBVIEW2_DEFAULT_BACKGROUND_COLOR"},
            {"navigations_before", engine().next_navigation - 1}});
  }
  HWND root = GetAncestor(parent, GA_ROOT);
  answer({{"controller", "created"}, {"parent_visible", IsWindowVisible(root) != FALSE}});
  close_before_page_area(root);
  auto* handler = reinterpret_cast<IUnknown*>(done);
  handler->lpVtbl->AddRef(handler);
  engine().then([handler, controller] {
    if (!IsWindow(controller->parent)) {
      // The parent went away while the page area was being made.
      answer({{"controller", "aborted"}});
      close_controller(controller);
      invoke_completion(handler, E_ABORT, nullptr);
      handler->lpVtbl->Release(handler);
      release(controller);
      return;
    }
    engine().controller = controller;
    engine().view = controller->view;
    engine().source = "about:blank";
    engine().document.clear();
    invoke_completion(handler, S_OK, controller);
    handler->lpVtbl->Release(handler);
    release(controller);
    // The scenario begins once the program has its page area and nothing is left to do.
    engine().scenario_started = true;
  });
  return S_OK;
}

const void* environment_vtable() {
  using I = ICoreWebView2Environment14;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2Environment14Vtbl>();
    t->CreateCoreWebView2Controller = &create_controller;
    t->CreateCoreWebView2ControllerWithOptions =
        [](I* self, HWND parent, ICoreWebView2ControllerOptions*,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
      return create_controller(self, parent, done);
    };
    t->CreateWebResourceResponse = [](I*, IStream* content, int status, LPCWSTR reason,
                                      LPCWSTR headers,
                                      ICoreWebView2WebResourceResponse** out) -> HRESULT {
      return new_response(content, status, reason, headers, out);
    };
    t->get_BrowserVersionString = [](I*, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text("120.0.0.0 engine-double");
      return S_OK;
    };
    t->get_UserDataFolder = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<Environment>(self)->user_data_folder);
      return S_OK;
    };
    t->add_BrowserProcessExited = [](I* self, ICoreWebView2BrowserProcessExitedEventHandler* h,
                                     EventRegistrationToken* token) -> HRESULT {
      return self_of<Environment>(self)->listeners.add("BrowserProcessExited", h, token);
    };
    t->remove_BrowserProcessExited = [](I* self, EventRegistrationToken token) -> HRESULT {
      return self_of<Environment>(self)->listeners.remove(token);
    };
    return t;
  }();
  return table;
}

// The environment's table with ICoreWebView2Environment15's CreateFindOptions after
// ICoreWebView2Environment14's methods.
const void* environment_vtable_with_find() {
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2Environment15Vtbl>();
    std::memcpy(static_cast<void*>(t), environment_vtable(),
                sizeof(ICoreWebView2Environment14Vtbl));
    t->CreateFindOptions = [](ICoreWebView2Environment15*,
                              ICoreWebView2FindOptions** out) -> HRESULT {
      return new_find_options(out);
    };
    return t;
  }();
  return table;
}

Environment* new_environment(const std::string& folder) {
  auto* environment = new Environment;
  environment->vtable = environment_vtable();
  environment->type_name = "Environment";
  environment->interfaces = {&IID_ICoreWebView2Environment,   &IID_ICoreWebView2Environment2,
                             &IID_ICoreWebView2Environment3,  &IID_ICoreWebView2Environment4,
                             &IID_ICoreWebView2Environment5,  &IID_ICoreWebView2Environment6,
                             &IID_ICoreWebView2Environment7,  &IID_ICoreWebView2Environment8,
                             &IID_ICoreWebView2Environment9,  &IID_ICoreWebView2Environment10,
                             &IID_ICoreWebView2Environment11, &IID_ICoreWebView2Environment12,
                             &IID_ICoreWebView2Environment13, &IID_ICoreWebView2Environment14};
  if (!engine().runtime_lacks("ICoreWebView2Environment15")) {
    environment->vtable = environment_vtable_with_find();
    environment->interfaces.push_back(&IID_ICoreWebView2Environment15);
  }
  environment->destroy = [](Object* object) {
    static_cast<Environment*>(object)->listeners.clear();
    delete static_cast<Environment*>(object);
  };
  environment->user_data_folder = folder;
  return environment;
}

// ---- what the engine does
// ------------------------------------------------------------------------

View* live_view() {
  Engine& e = engine();
  if (!e.controller || !e.view || e.view->closed) return nullptr;
  return e.view;
}

// Reads a response's content to its end; the number of bytes, or -1 when it cannot be read.
long long content_length(IUnknown* content) {
  if (!content) return 0;
  auto* stream = reinterpret_cast<IStream*>(content);
  long long total = 0;
  char buffer[4096];
  for (;;) {
    ULONG read = 0;
    HRESULT result = stream->lpVtbl->Read(stream, buffer, sizeof buffer, &read);
    if (FAILED(result)) return -1;
    total += read;
    if (read == 0 || result == S_FALSE) return total;
  }
}

// A request the engine would make: through the program's handler when a filter covers it,
// otherwise to the network. `same_origin_frame` is false for a cross-origin frame's request,
// which the older filters do not reach.
void request_resource(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      const std::string& method, bool same_origin_frame) {
  View* view = live_view();
  if (!view) return;
  std::string address = without_fragment(uri);
  bool covered = false;
  for (const Filter& filter : view->filters) {
    if (!filter.all_frames && !same_origin_frame) continue;
    if (filter.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && filter.context != context)
      continue;
    if (wildcard_match(filter.pattern.c_str(), address.c_str())) covered = true;
  }
  if (!covered || view->listeners.of("WebResourceRequested").empty()) {
    answer({{"network", uri}});
    return;
  }
  auto* request = new_args(resource_request_vtable(), "WebResourceRequest",
                           {&IID_ICoreWebView2WebResourceRequest});
  request->uri = address;
  request->text = method;
  request->object2 = Ref<IUnknown>(new_headers());
  auto* args = new_args(resource_requested_vtable(), "WebResourceRequestedEventArgs",
                        {&IID_ICoreWebView2WebResourceRequestedEventArgs,
                         &IID_ICoreWebView2WebResourceRequestedEventArgs2});
  args->object2 = Ref<IUnknown>(reinterpret_cast<IUnknown*>(request));
  args->kind = context;
  args->state = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  view->listeners.raise("WebResourceRequested", view, args);
  // The request waits for the handler or its deferral.
  engine().steps.push_front([args, uri] {
    if (auto* response = static_cast<Args*>(reinterpret_cast<Object*>(args->object.get()))) {
      answer({{"response", uri},
              {"status", response->number},
              {"bytes", content_length(response->object.get())},
              {"headers", response->text2}});
    } else {
      answer({{"network", uri}});
    }
    release(args);
  });
}

COREWEBVIEW2_WEB_ERROR_STATUS error_status(const std::string& name) {
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  value_of(ERROR_STATUSES, name, status);
  return status;
}

void raise_navigation_completed(View* view, const Navigation& navigation, bool success,
                                COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto* args = new_args(navigation_completed_vtable(), "NavigationCompletedEventArgs",
                        {&IID_ICoreWebView2NavigationCompletedEventArgs,
                         &IID_ICoreWebView2NavigationCompletedEventArgs2});
  args->flag1 = success;
  args->kind = success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : status;
  args->number = INT64(navigation.id);
  args->state = success ? 200 : 0;
  answer({{"completed", navigation.uri},
          {"success", success},
          {"status", name_of(ERROR_STATUSES, COREWEBVIEW2_WEB_ERROR_STATUS(args->kind))}});
  view->listeners.raise("NavigationCompleted", view, args);
  release(args);
}

void raise_simple(View* view, const char* event, const void* vtable, const char* kind,
                  std::vector<const IID*> interfaces, BOOL flag, UINT64 id) {
  auto* args = new_args(vtable, kind, std::move(interfaces));
  args->flag1 = flag;
  args->number = INT64(id);
  view->listeners.raise(event, view, args);
  release(args);
}

// The rest of a top-level navigation once NavigationStarting let it go: its document is
// requested, committed (SourceChanged: get_Source now names it), created (the active scripts
// run) and loaded.
void commit_navigation(const Navigation& navigation) {
  Engine& e = engine();
  View* view = live_view();
  if (!view) return;
  bool failing = !navigation.fail.empty();
  std::vector<std::function<void()>> rest;
  // An about: document is made by the engine itself: nothing is requested for it.
  if (!failing && navigation.uri.rfind("about:", 0) != 0)
    rest.push_back([navigation] {
      request_resource(navigation.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                       navigation.post ? "POST" : "GET", true);
    });
  rest.push_back([navigation] {
    View* view = live_view();
    if (!view) return;
    Engine& e = engine();
    bool new_document =
        without_fragment(e.source) != without_fragment(navigation.uri) || navigation.reload;
    // The document left behind runs its pagehide and unload handlers.
    if (new_document && !e.document.empty()) answer({{"pagehide", e.document}});
    if (new_document) e.beforeunload.clear();
    e.source = navigation.uri;
    e.document = navigation.uri;
    for (Frame* frame : view->frames) {
      frame->destroyed = true;
      frame->listeners.raise("Frame.Destroyed", frame, nullptr);
      release(frame);
    }
    view->frames.clear();
    raise_simple(view, "SourceChanged", source_changed_vtable(), "SourceChangedEventArgs",
                 {&IID_ICoreWebView2SourceChangedEventArgs}, new_document, navigation.id);
  });
  rest.push_back([navigation, failing] {
    View* view = live_view();
    if (!view) return;
    size_t ran = std::min(navigation.scripts_ready, engine().scripts.size());
    answer({{"document", navigation.uri},
            {"error_page", failing},
            {"scripts_run", ran},
            {"scripts_missed", engine().scripts.size() - ran}});
    raise_simple(view, "ContentLoading", content_loading_vtable(), "ContentLoadingEventArgs",
                 {&IID_ICoreWebView2ContentLoadingEventArgs}, failing, navigation.id);
  });
  rest.push_back([navigation] {
    View* view = live_view();
    if (!view) return;
    view->listeners.raise("HistoryChanged", view, nullptr);
  });
  rest.push_back([navigation] {
    View* view = live_view();
    if (!view) return;
    raise_simple(view, "DOMContentLoaded", dom_content_loaded_vtable(), "DOMContentLoadedEventArgs",
                 {&IID_ICoreWebView2DOMContentLoadedEventArgs}, FALSE, navigation.id);
  });
  rest.push_back([navigation, failing] {
    View* view = live_view();
    if (!view) return;
    raise_navigation_completed(view, navigation, !failing, error_status(navigation.fail));
  });
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) e.steps.push_front(std::move(*it));
}

// Whether the scenario's next event continues this navigation as a redirect hop.
bool next_event_redirects() {
  Engine& e = engine();
  if (e.next_event >= e.scenario.size()) return false;
  const json& next = e.scenario[e.next_event];
  return next.contains("navigate") && next.value("redirect", false);
}

UINT64 current_navigation_id = 0;

void begin_navigation(Navigation navigation);

// A navigation away from a document whose beforeunload handler is armed runs the handler first:
// the leave-page question goes to ScriptDialogOpening (with the default dialogs off), and the
// navigation starts only once it is accepted. A handler that never returns holds it forever.
void start_navigation(Navigation navigation) {
  Engine& e = engine();
  View* view = live_view();
  if (!view || navigation.redirect || e.beforeunload.empty() || e.document.empty()) {
    begin_navigation(navigation);
    return;
  }
  if (e.beforeunload == "hang") {
    answer({{"beforeunload", e.document}, {"answer", "none"}});
    return;
  }
  if (view->settings->flag("AreDefaultScriptDialogsEnabled")) {
    answer({{"dialog", "BEFOREUNLOAD"}, {"listeners", 0}, {"decision", "default_dialog"}});
    return;
  }
  auto* args = new_args(script_dialog_vtable(), "ScriptDialogOpeningEventArgs",
                        {&IID_ICoreWebView2ScriptDialogOpeningEventArgs});
  args->uri = e.document;
  args->kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
  size_t heard = view->listeners.raise("ScriptDialogOpening", view, args);
  e.steps.push_front([args, heard, navigation] {
    const bool accepted = args->accepted != FALSE;
    answer({{"dialog", "BEFOREUNLOAD"},
            {"listeners", heard},
            {"decision", accepted ? "accept" : "dismiss"}});
    release(args);
    // Not accepted: the page stays, and the navigation never starts.
    if (accepted) begin_navigation(navigation);
  });
}

void begin_navigation(Navigation navigation) {
  Engine& e = engine();
  View* view = live_view();
  if (!view) {
    answer({{"navigation", navigation.uri}, {"dropped", "no page"}});
    return;
  }
  navigation.id =
      navigation.redirect && current_navigation_id ? current_navigation_id : e.next_navigation++;
  current_navigation_id = navigation.id;
  auto* args = new_args(navigation_starting_vtable(), "NavigationStartingEventArgs",
                        {&IID_ICoreWebView2NavigationStartingEventArgs,
                         &IID_ICoreWebView2NavigationStartingEventArgs2,
                         &IID_ICoreWebView2NavigationStartingEventArgs3});
  args->uri = navigation.uri;
  args->flag1 = navigation.user;
  args->flag2 = navigation.redirect;
  args->number = INT64(navigation.id);
  args->kind = navigation.reload ? COREWEBVIEW2_NAVIGATION_KIND_RELOAD
                                 : COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  args->object2 = Ref<IUnknown>(new_headers());
  view->listeners.raise("NavigationStarting", view, args);
  e.steps.push_front([navigation, args] {
    bool cancelled = args->cancel != FALSE;
    release(args);
    answer({{"navigation", navigation.uri},
            {"id", navigation.id},
            {"redirect", navigation.redirect},
            {"user", navigation.user},
            {"decision", cancelled ? "cancel" : "allow"}});
    View* view = live_view();
    if (!view) return;
    if (cancelled) {
      // The page stays as it was; the navigation ends as cancelled.
      raise_navigation_completed(view, navigation, false,
                                 COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return;
    }
    // A redirect answer comes next: the request went out and the next hop is the next event.
    if (!navigation.reload && next_event_redirects()) {
      answer({{"network", navigation.uri}, {"redirected", true}});
      return;
    }
    commit_navigation(navigation);
  });
}

// ---- frames' events
// -------------------------------------------------------------------------------

Frame* frame_for(View* view, const std::string& source) {
  // A first-level frame of the current document, reported once through FrameCreated.
  Frame* frame = new_frame(source);
  view->frames.push_back(frame);
  auto* args =
      new_args(nullptr, "FrameCreatedEventArgs", {&IID_ICoreWebView2FrameCreatedEventArgs});
  static const void* created_vtable = [] {
    auto* t = new_vtable<ICoreWebView2FrameCreatedEventArgsVtbl>();
    t->get_Frame = [](ICoreWebView2FrameCreatedEventArgs* self,
                      ICoreWebView2Frame** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* frame = ARGS(ICoreWebView2FrameCreatedEventArgs)->object.get();
      frame->lpVtbl->AddRef(frame);
      *out = reinterpret_cast<ICoreWebView2Frame*>(frame);
      return S_OK;
    };
    return t;
  }();
  args->vtable = created_vtable;
  add_ref(frame);
  args->object = Ref<IUnknown>(reinterpret_cast<IUnknown*>(frame));
  size_t heard = view->listeners.raise("FrameCreated", view, args);
  release(args);
  answer({{"frame_created", source}, {"listeners", heard}});
  return frame;
}

Frame* current_frame(View* view, const std::string& source, bool create) {
  for (Frame* frame : view->frames)
    if (!source.empty() && frame->source == source) return frame;
  if (!view->frames.empty() && !create) return view->frames.back();
  return frame_for(view, source);
}

// A navigation of the current document's frame (made first when there is none): the page's
// FrameNavigationStarting handlers, then the frame's own, on one shared argument object. Once
// allowed, the frame's document is requested, or `instead` runs (an external scheme's launch
// question) and the navigation ends as aborted.
void frame_navigation(const std::string& uri, bool user, std::function<void()> instead = {}) {
  View* view = live_view();
  if (!view) return;
  Frame* frame = current_frame(view, "about:blank", view->frames.empty());
  add_ref(frame);
  auto* args = new_args(navigation_starting_vtable(), "NavigationStartingEventArgs",
                        {&IID_ICoreWebView2NavigationStartingEventArgs,
                         &IID_ICoreWebView2NavigationStartingEventArgs2,
                         &IID_ICoreWebView2NavigationStartingEventArgs3});
  args->uri = uri;
  args->flag1 = user;
  args->number = INT64(engine().next_navigation++);
  args->kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  args->object2 = Ref<IUnknown>(new_headers());
  size_t heard = view->listeners.raise("FrameNavigationStarting", view, args);
  heard += frame->listeners.raise("Frame.NavigationStarting", frame, args);
  engine().steps.push_front([args, frame, uri, heard, instead] {
    bool cancelled = args->cancel != FALSE;
    answer({{"frame_navigation", uri},
            {"listeners", heard},
            {"decision", cancelled ? "cancel" : "allow"}});
    View* view = live_view();
    bool aborted = false;
    if (!cancelled && view) {
      if (instead) {
        aborted = true;
      } else if (uri.starts_with("http:") || uri.starts_with("https:") ||
                 uri.starts_with("file:")) {
        frame->source = uri;
        bool same_origin = origin_of(uri) == origin_of(engine().document);
        request_resource(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "GET", same_origin);
      }
    }
    engine().steps.push_front([args, frame, cancelled, aborted] {
      auto* done = new_args(navigation_completed_vtable(), "NavigationCompletedEventArgs",
                            {&IID_ICoreWebView2NavigationCompletedEventArgs,
                             &IID_ICoreWebView2NavigationCompletedEventArgs2});
      done->flag1 = !cancelled && !aborted;
      done->kind = cancelled ? COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
                   : aborted ? COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED
                             : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      done->number = args->number;
      if (View* view = live_view()) {
        if (!frame->destroyed) {
          view->listeners.raise("FrameNavigationCompleted", view, done);
          frame->listeners.raise("Frame.NavigationCompleted", frame, done);
        }
      }
      release(done);
      release(args);
      release(frame);
    });
    // The launch question comes between the frame's Starting and its completion.
    if (!cancelled && view && instead) instead();
  });
}

// ---- the scenario's events
// ------------------------------------------------------------------------

void event_navigate(const json& event) {
  Navigation navigation;
  navigation.uri = event.value("navigate", "");
  navigation.user = event.value("user", false);
  navigation.redirect = event.value("redirect", false);
  navigation.post = event.value("post", false);
  for (const Script& script : engine().scripts) navigation.scripts_ready += script.ready;
  start_navigation(navigation);
}

void event_fail(const json& event) {
  Navigation navigation;
  navigation.uri = event.value("fail", "");
  navigation.fail = event.value("status", "CONNECTION_ABORTED");
  navigation.user = event.value("user", false);
  for (const Script& script : engine().scripts) navigation.scripts_ready += script.ready;
  start_navigation(navigation);
}

void event_new_window(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string uri = event.value("new_window", "");
  bool from_frame = event.value("frame", false);
  auto* args = new_args(new_window_vtable(), "NewWindowRequestedEventArgs",
                        {&IID_ICoreWebView2NewWindowRequestedEventArgs,
                         &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                         &IID_ICoreWebView2NewWindowRequestedEventArgs3});
  args->uri = uri;
  args->flag1 = event.value("user", false);
  if (from_frame) {
    Frame* frame = current_frame(view, event.value("source", ""), view->frames.empty());
    args->text = frame->source;
    args->number = frame->id;
  } else {
    args->text = engine().document;
  }
  size_t heard = view->listeners.raise("NewWindowRequested", view, args);
  engine().steps.push_front([args, uri, heard] {
    std::string decision = args->object ? "new_window" : args->handled ? "handled" : "popup";
    answer({{"new_window", uri}, {"listeners", heard}, {"decision", decision}});
    release(args);
  });
}

void event_message(const json& event) {
  View* view = live_view();
  if (!view) return;
  const json& message = event["message"];
  std::string text = message.is_string() && event.value("raw", false) ? message.get<std::string>()
                                                                      : message.dump();
  std::string source = event.value("source", engine().document);
  bool from_frame = event.value("frame", false);
  if (!view->settings->flag("IsWebMessageEnabled")) {
    answer({{"message", "not sent"}, {"reason", "web messages are off"}});
    return;
  }
  auto* args = new_args(web_message_vtable(), "WebMessageReceivedEventArgs",
                        {&IID_ICoreWebView2WebMessageReceivedEventArgs,
                         &IID_ICoreWebView2WebMessageReceivedEventArgs2});
  args->uri = source;
  args->text = text;
  size_t heard;
  if (from_frame) {
    Frame* frame = current_frame(view, source, true);
    heard = frame->listeners.raise("Frame.WebMessageReceived", frame, args);
  } else {
    heard = view->listeners.raise("WebMessageReceived", view, args);
  }
  answer({{"message_heard", heard}, {"frame", from_frame}});
  release(args);
}

void event_auth(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string uri = event.value("auth", "");
  auto* response = new_args(auth_response_vtable(), "BasicAuthenticationResponse",
                            {&IID_ICoreWebView2BasicAuthenticationResponse});
  auto* args = new_args(auth_vtable(), "BasicAuthenticationRequestedEventArgs",
                        {&IID_ICoreWebView2BasicAuthenticationRequestedEventArgs});
  args->uri = uri;
  args->text = event.value("challenge", "Basic realm=\"test\"");
  args->object = Ref<IUnknown>(reinterpret_cast<IUnknown*>(response));
  size_t heard = view->listeners.raise("BasicAuthenticationRequested", view, args);
  engine().steps.push_front([args, response, uri, heard] {
    std::string decision = args->cancel ? "cancel" : response->flag1 ? "credentials" : "prompt";
    answer({{"auth", uri}, {"listeners", heard}, {"decision", decision}});
    release(args);
  });
}

void event_external_scheme(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string uri = event.value("external_scheme", "");
  bool from_frame = event.value("frame", false);
  std::string initiator = origin_of(engine().document);
  if (from_frame && !view->frames.empty()) initiator = origin_of(view->frames.back()->source);
  auto launch_question = [uri, initiator,
                          user = event.value("user", false)](std::function<void(bool)> after) {
    View* view = live_view();
    if (!view) return;
    auto* launch = new_args(external_scheme_vtable(), "LaunchingExternalUriSchemeEventArgs",
                            {&IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs});
    launch->uri = uri;
    launch->text = initiator;
    launch->flag1 = user;
    size_t heard = view->listeners.raise("LaunchingExternalUriScheme", view, launch);
    engine().steps.push_front([launch, uri, heard, after] {
      bool cancelled = launch->cancel != FALSE;
      answer({{"external_scheme", uri},
              {"listeners", heard},
              {"decision", cancelled ? "cancel" : "launch"}});
      release(launch);
      if (after) after(cancelled);
    });
  };
  // The navigation to the address comes first, through the top-level or the frame's event; it
  // never commits, and ends aborted whether or not the launch goes ahead.
  if (from_frame) {
    frame_navigation(uri, event.value("user", false), [launch_question] { launch_question({}); });
    return;
  }
  Navigation navigation;
  navigation.uri = uri;
  navigation.user = event.value("user", false);
  navigation.id = engine().next_navigation++;
  auto* args = new_args(navigation_starting_vtable(), "NavigationStartingEventArgs",
                        {&IID_ICoreWebView2NavigationStartingEventArgs,
                         &IID_ICoreWebView2NavigationStartingEventArgs2,
                         &IID_ICoreWebView2NavigationStartingEventArgs3});
  args->uri = uri;
  args->flag1 = navigation.user;
  args->number = INT64(navigation.id);
  args->kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  args->object2 = Ref<IUnknown>(new_headers());
  view->listeners.raise("NavigationStarting", view, args);
  engine().steps.push_front([args, navigation, launch_question] {
    bool cancelled = args->cancel != FALSE;
    release(args);
    answer({{"navigation", navigation.uri},
            {"id", navigation.id},
            {"redirect", false},
            {"user", navigation.user},
            {"decision", cancelled ? "cancel" : "allow"}});
    View* view = live_view();
    if (!view) return;
    if (cancelled) {
      raise_navigation_completed(view, navigation, false,
                                 COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return;
    }
    launch_question([navigation](bool) {
      if (View* view = live_view())
        raise_navigation_completed(view, navigation, false,
                                   COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    });
  });
}

void event_permission(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string kind = event.value("permission", "");
  COREWEBVIEW2_PERMISSION_KIND value = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  value_of(PERMISSION_KINDS, kind, value);
  auto* args = new_args(permission_vtable(), "PermissionRequestedEventArgs",
                        {&IID_ICoreWebView2PermissionRequestedEventArgs,
                         &IID_ICoreWebView2PermissionRequestedEventArgs2,
                         &IID_ICoreWebView2PermissionRequestedEventArgs3});
  args->uri = event.value("uri", engine().document);
  args->kind = value;
  args->flag1 = event.value("user", true);
  args->flag2 = TRUE;  // the decision is kept in the profile unless the handler says otherwise
  // A frame's request goes to the frame's own handlers first; unless they handled it, to the
  // page's.
  size_t heard = 0;
  if (event.value("frame", false)) {
    Frame* frame = current_frame(view, event.value("uri", ""), false);
    heard += frame->listeners.raise("Frame.PermissionRequested", frame, args);
  }
  if (!args->handled) heard += view->listeners.raise("PermissionRequested", view, args);
  engine().steps.push_front([args, kind, heard] {
    auto state = COREWEBVIEW2_PERMISSION_STATE(args->state);
    answer({{"permission", kind},
            {"listeners", heard},
            {"state", name_of(PERMISSION_STATES, state)},
            {"decision", state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT ? "prompt"
                         : state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                                                        : "deny"},
            {"saved_in_profile", args->flag2 != FALSE}});
    release(args);
  });
}

// The user's Downloads folder, as the system names it.
std::wstring downloads_folder() {
  PWSTR raw = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &raw)) && raw)
    folder = raw;
  CoTaskMemFree(raw);
  return folder;
}

bool write_file(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    content.append(buffer, read);
  CloseHandle(file);
  return content;
}

// A download: DownloadStarting once it has begun; then, unless cancelled, the engine writes the
// body to the result path (creating its folders, replacing a file that is there) and the
// operation ends COMPLETED, or INTERRUPTED with `interrupt` (a reason name) without writing.
void event_download(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string uri = event.value("download", "");
  std::string name = event.value("name", uri.substr(uri.rfind('/') + 1));
  auto* operation = new Download;
  operation->vtable = download_operation_vtable();
  operation->type_name = "DownloadOperation";
  operation->interfaces = {&IID_ICoreWebView2DownloadOperation};
  operation->destroy = [](Object* object) {
    static_cast<Download*>(object)->listeners.clear();
    delete static_cast<Download*>(object);
  };
  operation->uri = uri;
  operation->text = event.value("mime_type", "application/octet-stream");
  if (event.contains("name")) operation->text2 = "attachment; filename=\"" + name + "\"";
  std::string body = event.value("body", std::string("data of ") + uri);
  operation->number = INT64(body.size());
  operation->state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  // The engine's own choice: the name in the user's Downloads folder (what it does when that
  // name is taken is not documented; this double keeps the name).
  operation->result_text = narrow(downloads_folder().c_str()) + "\\" + name;
  auto* args = new_args(download_vtable(), "DownloadStartingEventArgs",
                        {&IID_ICoreWebView2DownloadStartingEventArgs});
  args->object = Ref<IUnknown>(reinterpret_cast<IUnknown*>(operation));
  add_ref(operation);
  args->result_text = operation->result_text;
  size_t heard = view->listeners.raise("DownloadStarting", view, args);
  std::string interrupt = event.value("interrupt", "");
  engine().steps.push_front([args, operation, uri, heard, body, interrupt] {
    std::string decision = args->cancel ? "cancel" : args->handled ? "handled" : "dialog";
    json line{{"download", uri}, {"listeners", heard}, {"decision", decision}};
    if (args->result_text_set) line["path"] = args->result_text;
    answer(line);
    operation->result_text = args->result_text;
    if (args->cancel) {
      operation->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      operation->interrupt_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
    } else if (!interrupt.empty()) {
      operation->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      operation->interrupt_reason = interrupt == "NETWORK_FAILED"
                                        ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
                                        : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
    } else {
      std::wstring path = widen(operation->result_text);
      std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
      SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
      const bool written = write_file(path, body);
      operation->received = written ? INT64(body.size()) : 0;
      operation->state =
          written ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      if (!written)
        operation->interrupt_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
    }
    release(args);
    if (decision == "cancel") {
      release(operation);
      return;
    }
    engine().then([operation] {
      answer({{"download_state", operation->state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                     ? "COMPLETED"
                                     : "INTERRUPTED"},
              {"path", operation->result_text}});
      operation->listeners.raise("StateChanged", operation, nullptr);
      release(operation);
    });
  });
}

// The user's own file in the Downloads folder, there before anything is downloaded.
void event_user_file(const json& event) {
  std::wstring folder = downloads_folder();
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  std::string name = event.value("user_file", "");
  bool ok = write_file(folder + L"\\" + widen(name), event.value("content", ""));
  answer({{"user_file", name}, {"written", ok}});
}

// What the Downloads folder holds: each file's name and content.
void event_downloads_folder() {
  json files = json::object();
  std::wstring folder = downloads_folder();
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      files[narrow(found.cFileName)] = read_file(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  answer({{"downloads_folder", files}});
}

HWND program_window();

// ---- keys, zoom and the context menu ------------------------------------------------------------

const void* accelerator_key_vtable() {
  using I = ICoreWebView2AcceleratorKeyPressedEventArgs2;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl>();
    t->get_KeyEventKind = GET_VALUE(I, COREWEBVIEW2_KEY_EVENT_KIND, kind);
    t->get_VirtualKey = GET_VALUE(I, UINT, number);
    t->get_KeyEventLParam = GET_VALUE(I, INT, state);
    t->get_PhysicalKeyStatus = [](I*, COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, FALSE, FALSE};
      return S_OK;
    };
    t->get_Handled = GET_VALUE(I, BOOL, handled);
    t->put_Handled = PUT_VALUE(I, BOOL, handled);
    t->get_IsBrowserAcceleratorKeyEnabled = GET_VALUE(I, BOOL, flag2);
    t->put_IsBrowserAcceleratorKeyEnabled = PUT_VALUE(I, BOOL, flag2);
    return t;
  }();
  return table;
}

const std::pair<const char*, UINT> KEYS[] = {{"F5", VK_F5},
                                             {"R", 'R'},
                                             {"P", 'P'},
                                             {"F", 'F'},
                                             {"0", '0'},
                                             {"A", 'A'},
                                             {"OEM_PLUS", VK_OEM_PLUS},
                                             {"OEM_MINUS", VK_OEM_MINUS},
                                             {"ADD", VK_ADD},
                                             {"SUBTRACT", VK_SUBTRACT},
                                             {"NUMPAD0", VK_NUMPAD0},
                                             {"ESCAPE", VK_ESCAPE},
                                             {"RETURN", VK_RETURN},
                                             {"F3", VK_F3}};

// A key pressed in the page area with the keyboard focus: AcceleratorKeyPressed (the key is held
// with Ctrl, or is no character), with the modifiers down in the thread's keyboard state, as they
// are while the user holds them.
void event_key(const json& event) {
  Controller* controller = engine().controller;
  if (!controller || controller->closed) return;
  std::string name = event.value("key", "");
  UINT key = 0;
  for (const auto& [known, code] : KEYS)
    if (name == known) key = code;
  if (!key) {
    answer({{"error", "unknown key"}, {"key", name}});
    return;
  }
  BYTE saved[256]{}, held[256]{};
  GetKeyboardState(saved);
  std::copy(std::begin(saved), std::end(saved), std::begin(held));
  auto press = [&](bool down, std::initializer_list<int> keys) {
    for (int k : keys) held[k] = down ? 0x80 : 0;
  };
  press(event.value("ctrl", false), {VK_CONTROL, VK_LCONTROL});
  press(event.value("shift", false), {VK_SHIFT, VK_LSHIFT});
  press(event.value("alt", false), {VK_MENU, VK_LMENU});
  SetKeyboardState(held);
  auto* args = new_args(accelerator_key_vtable(), "AcceleratorKeyPressedEventArgs",
                        {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs,
                         &IID_ICoreWebView2AcceleratorKeyPressedEventArgs2});
  args->kind = event.value("alt", false) ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                         : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  args->number = key;
  args->state = 1;
  args->flag2 = controller->view->settings->flag("AreBrowserAcceleratorKeysEnabled");
  add_ref(controller);
  controller->listeners.raise("AcceleratorKeyPressed", controller, args);
  SetKeyboardState(saved);
  answer({{"key", name},
          {"handled", args->handled != FALSE},
          {"browser_key", !args->handled && args->flag2}});
  release(args);
  release(controller);
}

// The user types `type` into what has the keyboard focus (a text field of the program's: its text
// is replaced, as typing over a selection does).
void event_type(const json& event) {
  const std::string text = event.value("type", "");
  HWND focus = GetFocus();
  wchar_t type[32] = {};
  if (focus) GetClassNameW(focus, type, 32);
  answer({{"typed", text}, {"into", focus ? narrow(type) : "nothing"}});
  if (focus && _wcsicmp(type, L"Edit") == 0) SetWindowTextW(focus, widen(text).c_str());
}

// The user clicks the program's shown button with the text `click`, outside the page area.
void event_click(const json& event) {
  struct Wanted {
    std::wstring label;
    HWND button = nullptr;
  } wanted{widen(event.value("click", "")), nullptr};
  if (HWND root = program_window())
    EnumChildWindows(
        root,
        [](HWND child, LPARAM out) -> BOOL {
          auto* w = reinterpret_cast<Wanted*>(out);
          wchar_t type[32] = {}, text[256] = {};
          GetClassNameW(child, type, 32);
          GetWindowTextW(child, text, 256);
          if (IsWindowVisible(child) && _wcsicmp(type, L"Button") == 0 && w->label == text) {
            w->button = child;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&wanted));
  answer({{"clicked", narrow(wanted.label.c_str())}, {"found", wanted.button != nullptr}});
  if (wanted.button) SendMessageW(wanted.button, BM_CLICK, 0, 0);
}

// A key pressed and let go in what has the keyboard focus, outside the page area, with the
// modifiers down in the thread's keyboard state.
void event_focused_key(const json& event) {
  std::string name = event.value("focused_key", "");
  UINT key = 0;
  for (const auto& [known, code] : KEYS)
    if (name == known) key = code;
  HWND focus = GetFocus();
  if (!key || !focus) {
    answer({{"error", !key ? "unknown key" : "nothing has the keyboard focus"}, {"key", name}});
    return;
  }
  wchar_t type[32] = {};
  GetClassNameW(focus, type, 32);
  answer({{"focused_key", name}, {"to", narrow(type)}});
  BYTE saved[256]{}, held[256]{};
  GetKeyboardState(saved);
  std::copy(std::begin(saved), std::end(saved), std::begin(held));
  auto press = [&](bool down, std::initializer_list<int> keys) {
    for (int k : keys) held[k] = down ? 0x80 : 0;
  };
  press(event.value("ctrl", false), {VK_CONTROL, VK_LCONTROL});
  press(event.value("shift", false), {VK_SHIFT, VK_LSHIFT});
  press(event.value("alt", false), {VK_MENU, VK_LMENU});
  SetKeyboardState(held);
  SendMessageW(focus, WM_KEYDOWN, key, 1);
  // The character a key makes, as TranslateMessage would post it.
  if (key == VK_RETURN || key == VK_ESCAPE) {
    if (IsWindow(focus)) SendMessageW(focus, WM_CHAR, key == VK_RETURN ? L'\r' : 0x1B, 1);
  }
  if (IsWindow(focus)) SendMessageW(focus, WM_KEYUP, key, 0xC0000001);
  SetKeyboardState(saved);
}

// Ctrl with the wheel: the engine zooms by itself when its zoom control is on.
void event_wheel_zoom(const json& event) {
  Controller* controller = engine().controller;
  if (!controller || controller->closed) return;
  if (!controller->view->settings->flag("IsZoomControlEnabled")) {
    answer({{"wheel_zoom", "off"}});
    return;
  }
  double zoom = event.value("wheel_zoom", 1.0);
  answer({{"wheel_zoom", zoom}});
  if (controller->zoom == zoom) return;
  controller->zoom = zoom;
  controller->listeners.raise("ZoomFactorChanged", controller, nullptr);
}

struct MenuItemObject : Object {
  std::string name;
  int kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  INT32 id = 0;
};

const void* menu_item_vtable() {
  using I = ICoreWebView2ContextMenuItem;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ContextMenuItemVtbl>();
    t->get_Name = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<MenuItemObject>(self)->name);
      return S_OK;
    };
    t->get_Label = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<MenuItemObject>(self)->name);
      return S_OK;
    };
    t->get_CommandId = [](I* self, INT32* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<MenuItemObject>(self)->id;
      return S_OK;
    };
    t->get_Kind = [](I* self, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND(self_of<MenuItemObject>(self)->kind);
      return S_OK;
    };
    t->get_IsEnabled = [](I*, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = TRUE;
      return S_OK;
    };
    return t;
  }();
  return table;
}

struct MenuItems : Object {
  std::vector<MenuItemObject*> items;
};

const void* menu_items_vtable() {
  using I = ICoreWebView2ContextMenuItemCollection;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ContextMenuItemCollectionVtbl>();
    t->get_Count = [](I* self, UINT32* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = UINT32(self_of<MenuItems>(self)->items.size());
      return S_OK;
    };
    t->GetValueAtIndex = [](I* self, UINT32 index, ICoreWebView2ContextMenuItem** out) -> HRESULT {
      if (!out) return E_POINTER;
      auto& items = self_of<MenuItems>(self)->items;
      if (index >= items.size()) return E_INVALIDARG;
      add_ref(items[index]);
      *out = as<ICoreWebView2ContextMenuItem>(items[index]);
      return S_OK;
    };
    t->RemoveValueAtIndex = [](I* self, UINT32 index) -> HRESULT {
      auto& items = self_of<MenuItems>(self)->items;
      if (index >= items.size()) return E_INVALIDARG;
      release(items[index]);
      items.erase(items.begin() + index);
      return S_OK;
    };
    return t;
  }();
  return table;
}

struct MenuTarget : Object {
  int kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  BOOL editable = FALSE, selection = FALSE, link = FALSE;
  std::string page, link_uri;
};

const void* menu_target_vtable() {
  using I = ICoreWebView2ContextMenuTarget;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ContextMenuTargetVtbl>();
    t->get_Kind = [](I* self, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND(self_of<MenuTarget>(self)->kind);
      return S_OK;
    };
    t->get_IsEditable = [](I* self, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<MenuTarget>(self)->editable;
      return S_OK;
    };
    t->get_IsRequestedForMainFrame = [](I*, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = TRUE;
      return S_OK;
    };
    t->get_PageUri = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<MenuTarget>(self)->page);
      return S_OK;
    };
    t->get_FrameUri = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<MenuTarget>(self)->page);
      return S_OK;
    };
    t->get_HasLinkUri = [](I* self, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<MenuTarget>(self)->link;
      return S_OK;
    };
    t->get_LinkUri = [](I* self, LPWSTR* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = co_text(self_of<MenuTarget>(self)->link_uri);
      return S_OK;
    };
    t->get_HasSelection = [](I* self, BOOL* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = self_of<MenuTarget>(self)->selection;
      return S_OK;
    };
    return t;
  }();
  return table;
}

const void* context_menu_vtable() {
  using I = ICoreWebView2ContextMenuRequestedEventArgs;
  static auto* table = [] {
    auto* t = new_vtable<ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
    t->get_MenuItems = [](I* self, ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* items = ARGS(I)->object.get();
      items->lpVtbl->AddRef(items);
      *out = reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(items);
      return S_OK;
    };
    t->get_ContextMenuTarget = [](I* self, ICoreWebView2ContextMenuTarget** out) -> HRESULT {
      if (!out) return E_POINTER;
      IUnknown* target = ARGS(I)->object2.get();
      target->lpVtbl->AddRef(target);
      *out = reinterpret_cast<ICoreWebView2ContextMenuTarget*>(target);
      return S_OK;
    };
    t->get_Location = [](I*, POINT* out) -> HRESULT {
      if (!out) return E_POINTER;
      *out = POINT{40, 20};
      return S_OK;
    };
    t->get_SelectedCommandId = GET_VALUE(I, INT32, number);
    t->put_SelectedCommandId = PUT_VALUE(I, INT32, number);
    t->get_Handled = GET_VALUE(I, BOOL, handled);
    t->put_Handled = PUT_VALUE(I, BOOL, handled);
    t->GetDeferral = GET_DEFERRAL(I);
    return t;
  }();
  return table;
}

// The menu the engine offers on each kind of place, by its items' names ("-" a separator).
std::vector<std::string> engine_menu(const std::string& place) {
  if (place == "link")
    return {"openLinkInNewWindow", "saveLinkAs", "copyLinkLocation", "-", "inspectElement"};
  if (place == "text") return {"copy", "copyLinkToHighlight", "-", "print", "-", "inspectElement"};
  if (place == "field")
    return {"undo",      "redo", "-",     "cut", "copy",          "paste", "pasteAndMatchStyle",
            "selectAll", "-",    "emoji", "-",   "inspectElement"};
  if (place == "image")
    return {"saveImageAs", "copyImage", "copyImageLocation", "-", "inspectElement"};
  // The page's background, and the drawn title bar, which is part of the page.
  return {"back", "forward", "reload", "-", "saveAs", "print", "-", "inspectElement"};
}

// A right click at a place of the page: ContextMenuRequested with the engine's menu for it; the
// menu shown is what the handler left, or nothing when it handled the event.
void event_context_menu(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string place = event.value("context_menu", "page");
  auto* items = new MenuItems;
  items->vtable = menu_items_vtable();
  items->type_name = "ContextMenuItemCollection";
  items->interfaces = {&IID_ICoreWebView2ContextMenuItemCollection};
  items->destroy = [](Object* object) {
    for (MenuItemObject* item : static_cast<MenuItems*>(object)->items) release(item);
    delete static_cast<MenuItems*>(object);
  };
  INT32 id = 50100;
  for (const std::string& name : engine_menu(place)) {
    auto* item = new MenuItemObject;
    item->vtable = menu_item_vtable();
    item->type_name = "ContextMenuItem";
    item->interfaces = {&IID_ICoreWebView2ContextMenuItem};
    item->destroy = &destroy_object<MenuItemObject>;
    item->name = name == "-" ? "separator" : name;
    item->kind = name == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                             : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    item->id = id++;
    items->items.push_back(item);
  }
  auto* target = new MenuTarget;
  target->vtable = menu_target_vtable();
  target->type_name = "ContextMenuTarget";
  target->interfaces = {&IID_ICoreWebView2ContextMenuTarget};
  target->destroy = &destroy_object<MenuTarget>;
  target->page = engine().document;
  target->editable = place == "field";
  target->selection = place == "text" || place == "field";
  target->link = place == "link";
  target->link_uri = place == "link" ? event.value("link", "https://elsewhere.example/") : "";
  target->kind = place == "text"    ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT
                 : place == "image" ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE
                                    : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  auto* args = new_args(context_menu_vtable(), "ContextMenuRequestedEventArgs",
                        {&IID_ICoreWebView2ContextMenuRequestedEventArgs});
  args->object = Ref<IUnknown>(reinterpret_cast<IUnknown*>(items));
  args->object2 = Ref<IUnknown>(reinterpret_cast<IUnknown*>(target));
  args->number = -1;
  size_t heard = view->listeners.raise("ContextMenuRequested", view, args);
  engine().steps.push_front([args, items, place, heard] {
    json shown = json::array();
    View* view = live_view();
    // How the event meets the setting is not documented: with the menus off, none is shown.
    const bool menus = view && view->settings->flag("AreDefaultContextMenusEnabled");
    if (!args->handled && menus)
      for (MenuItemObject* item : items->items) shown.push_back(item->name);
    answer({{"context_menu", place},
            {"listeners", heard},
            {"shown", shown.empty() ? json("none") : shown}});
    release(args);
  });
}

// ---- the user ----------------------------------------------------------------------------------

// The user closes the program's window `root` (its close box, its system menu or the taskbar's):
// the window gets WM_CLOSE, unless a modal dialog has disabled it, when the close does nothing.
// `what` is the answer's word for a close that reaches the window.
void user_closes(HWND root, const char* what) {
  if (root && !IsWindowEnabled(root)) {
    answer({{"close", "disabled"}});
    return;
  }
  answer({{"close", root ? what : "no window"}});
  if (root) PostMessageW(root, WM_CLOSE, 0, 0);
}

// What the user does with the program's questions (dialogs of its thread), in turn: press the
// button with a text, "close" the window again while the question is up, or "close_after" the
// question has gone. Each question is reported once, with its texts.
void CALLBACK look_for_questions(HWND, UINT, UINT_PTR, DWORD) {
  Engine& e = engine();
  struct Found {
    std::vector<HWND> dialogs;
  } found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t type[32] = {};
        GetClassNameW(window, type, 32);
        if (IsWindowVisible(window) && std::wstring(type) == L"#32770")
          reinterpret_cast<Found*>(out)->dialogs.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  if (found.dialogs.empty() && !e.user_answers.empty() && e.user_answers.front() == "close_after") {
    e.user_answers.pop_front();
    user_closes(program_window(), "again");
    return;
  }
  for (HWND dialog : found.dialogs) {
    if (std::find(e.questions_seen.begin(), e.questions_seen.end(), dialog) !=
        e.questions_seen.end())
      continue;
    e.questions_seen.push_back(dialog);
    struct Texts {
      json buttons = json::array(), texts = json::array();
      std::vector<std::pair<std::string, HWND>> controls;
    } texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
          auto* t = reinterpret_cast<Texts*>(out);
          wchar_t type[32] = {}, text[512] = {};
          GetClassNameW(child, type, 32);
          GetWindowTextW(child, text, 512);
          if (!IsWindowVisible(child) || !*text) return TRUE;
          std::string utf8 = narrow(text);
          if (_wcsicmp(type, L"Button") == 0) {
            t->buttons.push_back(utf8);
            t->controls.emplace_back(utf8, child);
          } else {
            t->texts.push_back(utf8);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    wchar_t title[256] = {};
    GetWindowTextW(dialog, title, 256);
    answer({{"question", narrow(title)}, {"texts", texts.texts}, {"buttons", texts.buttons}});
    if (e.user_answers.empty()) continue;
    const std::string action = e.user_answers.front();
    e.user_answers.pop_front();
    if (action == "close") {
      user_closes(program_window(), "again");
      continue;
    }
    if (action == "key:RETURN" || action == "key:ESCAPE") {
      // A key typed into the dialog, where its keyboard focus is (the dialog itself when none of
      // its controls has it): the program's loop gives it its meaning.
      const WPARAM key = action == "key:RETURN" ? VK_RETURN : VK_ESCAPE;
      HWND focus = GetFocus();
      if (!focus || (focus != dialog && !IsChild(dialog, focus))) focus = dialog;
      answer({{"typed", action.substr(4)}});
      PostMessageW(focus, WM_KEYDOWN, key, 1);
      PostMessageW(focus, WM_KEYUP, key, LPARAM(0xC0000001));
      continue;
    }
    for (const auto& [label, button] : texts.controls)
      if (label == action) {
        answer({{"pressed", label}});
        PostMessageW(button, BM_CLICK, 0, 0);
      }
  }
}

void event_user_answers(const json& event) {
  Engine& e = engine();
  e.user_answers.clear();
  const json& actions = event["user_answers"];
  if (actions.is_array()) {
    for (const json& action : actions)
      if (action.is_string()) e.user_answers.push_back(action.get<std::string>());
  } else if (actions.is_string()) {
    e.user_answers.push_back(actions.get<std::string>());
  }
  static UINT_PTR timer = 0;
  if (!timer) timer = SetTimer(nullptr, 0, 50, &look_for_questions);
}

// What the window shows over its page area: the texts of its visible windows other than the
// page area itself, joined with " | ".
void event_look() {
  HWND root = program_window();
  std::string shown;
  if (root) {
    struct Look {
      HWND page_area;
      std::string* shown;
    } look{engine().controller ? engine().controller->child : nullptr, &shown};
    EnumChildWindows(
        root,
        [](HWND child, LPARAM out) -> BOOL {
          auto* l = reinterpret_cast<Look*>(out);
          if (child == l->page_area || !IsWindowVisible(child)) return TRUE;
          if (l->page_area && IsChild(l->page_area, child)) return TRUE;
          wchar_t text[512] = {};
          GetWindowTextW(child, text, 512);
          if (*text) *l->shown += (l->shown->empty() ? "" : " | ") + narrow(text);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&look));
  }
  answer({{"shown", shown}});
}

// How many more times a page's dialog in a loop ({"again": true}) comes back at most.
constexpr int MAX_DIALOG_ROUNDS = 1000;

// The page's script dialog: its script waits until the handlers return and their deferrals are
// complete. With `again` above 0 the page's script asks again as soon as it has its answer (a
// dialog in a loop), as long as its document is shown, `again` more times at most.
void raise_script_dialog(const std::string& kind, COREWEBVIEW2_SCRIPT_DIALOG_KIND value,
                         const std::string& uri, const std::string& text, int again) {
  View* view = live_view();
  if (!view) return;
  auto* args = new_args(script_dialog_vtable(), "ScriptDialogOpeningEventArgs",
                        {&IID_ICoreWebView2ScriptDialogOpeningEventArgs});
  args->uri = uri;
  args->kind = value;
  args->text = text;
  const std::string document = engine().document;
  size_t heard = view->listeners.raise("ScriptDialogOpening", view, args);
  engine().steps.push_front([args, kind, value, uri, text, again, document, heard] {
    json line{{"dialog", kind},
              {"listeners", heard},
              {"decision", args->accepted ? "accept" : "dismiss"}};
    if (args->result_text_set) line["result_text"] = args->result_text;
    answer(line);
    release(args);
    if (again > 0 && live_view() && engine().document == document)
      raise_script_dialog(kind, value, uri, text, again - 1);
  });
}

void event_dialog(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string kind = event.value("dialog", "ALERT");
  COREWEBVIEW2_SCRIPT_DIALOG_KIND value = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  value_of(DIALOG_KINDS, kind, value);
  // The event is raised only when the default dialogs are off; otherwise the engine shows one.
  if (view->settings->flag("AreDefaultScriptDialogsEnabled")) {
    answer({{"dialog", kind}, {"listeners", 0}, {"decision", "default_dialog"}});
    return;
  }
  raise_script_dialog(kind, value, event.value("uri", engine().document), event.value("text", ""),
                      event.value("again", false) ? MAX_DIALOG_ROUNDS : 0);
}

void event_crash(const json& event) {
  View* view = live_view();
  if (!view) return;
  std::string which = event.value("crash", "render");
  bool browser = which == "browser";
  auto* args =
      new_args(process_failed_vtable(), "ProcessFailedEventArgs",
               {&IID_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs2,
                &IID_ICoreWebView2ProcessFailedEventArgs3});
  args->kind = browser ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                       : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  args->state = browser ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED
                        : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
  args->number = 1;
  add_ref(view);
  if (browser) {
    // The page area is gone before the program hears of it: it must make a new one.
    Controller* controller = engine().controller;
    answer({{"process_failed", "BROWSER_PROCESS_EXITED"}});
    Listeners listeners = view->listeners;
    for (auto& entry : listeners.entries) entry.handler->lpVtbl->AddRef(entry.handler);
    if (controller) {
      controller->closed = true;
      view->closed = true;
      if (controller->child) DestroyWindow(controller->child);
      controller->child = nullptr;
      engine().controller = nullptr;
    }
    size_t heard = listeners.raise("ProcessFailed", view, args);
    listeners.clear();
    answer({{"process_failed_listeners", heard}});
  } else {
    answer({{"process_failed", "RENDER_PROCESS_EXITED"}});
    engine().document = "";
    size_t heard = view->listeners.raise("ProcessFailed", view, args);
    answer({{"process_failed_listeners", heard}});
  }
  release(view);
  release(args);
}

void event_close(bool go_on = false) {
  Engine& e = engine();
  HWND parent = nullptr;
  if (e.controller) parent = e.controller->parent;
  if (!parent) {
    // Without a page area, the program's top-level window of this thread.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM out) -> BOOL {
          if (IsWindowVisible(window)) {
            *reinterpret_cast<HWND*>(out) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&parent));
  }
  HWND root = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  user_closes(root, "window");
  // "continue": the scenario goes on, for a window that the page kept open.
  e.scenario_ended = !go_on;
}

HWND program_window() {
  Engine& e = engine();
  return e.controller ? GetAncestor(e.controller->parent, GA_ROOT) : nullptr;
}

// The user moves the window to [x, y] (screen coordinates).
void event_move(const json& event) {
  HWND root = program_window();
  const json& to = event["move"];
  if (!root || !to.is_array() || to.size() != 2) {
    answer({{"error", "move needs a window and [x, y]"}});
    return;
  }
  SetWindowPos(root, nullptr, to[0].get<int>(), to[1].get<int>(), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The user brings the window to the front: it is activated and gets the keyboard focus.
void event_activate() {
  HWND root = program_window();
  if (!root) return;
  // From elsewhere: the keyboard focus leaves the window first, so that it arrives anew.
  SetFocus(nullptr);
  SetForegroundWindow(root);
  SetActiveWindow(root);
  SetFocus(root);
}

void Engine::feed_next_event() {
  if (!scenario_started || scenario_ended) return;
  if (next_event >= scenario.size()) {
    answer({{"scenario", "end"}});
    event_close();
    return;
  }
  json event = scenario[next_event++];
  answer({{"event", event}});
  if (event.contains("navigate"))
    event_navigate(event);
  else if (event.contains("fail"))
    event_fail(event);
  else if (event.contains("frame_navigate"))
    frame_navigation(event.value("frame_navigate", ""), event.value("user", false));
  else if (event.contains("new_window"))
    event_new_window(event);
  else if (event.contains("message"))
    event_message(event);
  else if (event.contains("request")) {
    std::string uri = event.value("request", "");
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
    value_of(RESOURCE_CONTEXTS, event.value("context", "OTHER"), context);
    request_resource(uri, context, event.value("method", "GET"), true);
  } else if (event.contains("auth"))
    event_auth(event);
  else if (event.contains("external_scheme"))
    event_external_scheme(event);
  else if (event.contains("permission"))
    event_permission(event);
  else if (event.contains("download"))
    event_download(event);
  else if (event.contains("dialog"))
    event_dialog(event);
  else if (event.contains("crash"))
    event_crash(event);
  else if (event.contains("close"))
    event_close(event.value("continue", false));
  else if (event.contains("move"))
    event_move(event);
  else if (event.contains("activate"))
    event_activate();
  else if (event.contains("key"))
    event_key(event);
  else if (event.contains("wheel_zoom"))
    event_wheel_zoom(event);
  else if (event.contains("type"))
    event_type(event);
  else if (event.contains("focused_key"))
    event_focused_key(event);
  else if (event.contains("click"))
    event_click(event);
  else if (event.contains("page_text")) {
    engine().page_text = event.value("page_text", "");
    answer({{"page_text", engine().page_text}, {"document", engine().document}});
  } else if (event.contains("context_menu"))
    event_context_menu(event);
  else if (event.contains("user_file"))
    event_user_file(event);
  else if (event.contains("downloads_folder"))
    event_downloads_folder();
  else if (event.contains("look"))
    event_look();
  else if (event.contains("user_answers"))
    event_user_answers(event);
  else if (event.contains("beforeunload")) {
    // The page's script arms its beforeunload handler (the user typed into a form).
    engine().beforeunload = event["beforeunload"].is_string()
                                ? event.value("beforeunload", "ask")
                                : (event.value("beforeunload", false) ? "ask" : "");
    answer({{"beforeunload_armed", engine().beforeunload}, {"document", engine().document}});
  } else if (event.contains("wait_file")) {
    // Nothing more is fed until the file exists; the program's own steps go on meanwhile.
    std::string path = event.value("wait_file", "");
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    waiting_for = path;
    SetTimer(pump_window, WAIT_FILE_TIMER, WAIT_FILE_PERIOD_MS, nullptr);
    return;
  } else
    answer({{"error", "unknown event"}, {"event", event}});
  post_step();
}

// ---- set-up
// ----------------------------------------------------------------------------------------

FILE* open_answers() {
  std::string path = environment_variable("KESTOL_DOUBLE_ANSWERS");
  if (path.empty()) return nullptr;
  if (path[0] == '/') path = "Z:" + path;  // a path of the machine Wine runs on
  return _wfopen(widen(path).c_str(), L"ab");
}

void read_scenario() {
  Engine& e = engine();
  std::string path = environment_variable("KESTOL_DOUBLE_SCENARIO");
  if (path.empty()) return;
  if (path[0] == '/') path = "Z:" + path;
  FILE* file = _wfopen(widen(path).c_str(), L"rb");
  if (!file) {
    answer({{"error", "the scenario cannot be read"}, {"path", path}});
    return;
  }
  std::string line;
  int c;
  size_t number = 0;
  auto take = [&] {
    ++number;
    size_t start = line.find_first_not_of(" \t\r");
    if (start != std::string::npos && line[start] != '#') {
      auto event = json::parse(line, nullptr, false);
      if (event.is_object() && event.contains("runtime_lacks")) {
        // Said of the runtime before the program starts: not an event.
        for (const json& name : event["runtime_lacks"])
          if (name.is_string()) e.lacking.push_back(name.get<std::string>());
      } else if (event.is_object())
        e.scenario.push_back(std::move(event));
      else
        answer({{"error", "the scenario's line is not a JSON object"}, {"line", number}});
    }
    line.clear();
  };
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\n')
      take();
    else
      line.push_back(char(c));
  }
  if (!line.empty()) take();
  std::fclose(file);
}

// The arguments the program was started with, as it reads them itself (CommandLineToArgvW),
// without the program's path.
json program_arguments() {
  json arguments = json::array();
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(words[i]));
  LocalFree(words);
  return arguments;
}

void start_once() {
  static bool started = false;
  if (started) return;
  started = true;
  answers = open_answers();
  answer({{"arguments", program_arguments()}});
  Engine& e = engine();
  e.no_runtime = environment_variable("KESTOL_DOUBLE_NO_RUNTIME") == "1";
  read_scenario();
}

}  // namespace

// ---- the loader's entry points ------------------------------------------------------------------

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  start_once();
  if (!version) return E_POINTER;
  *version = nullptr;
  answer({{"loader", "GetAvailableCoreWebView2BrowserVersionString"},
          {"browser_folder", narrow(browser_folder)}});
  if (engine().no_runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_text("120.0.0.0 engine-double");
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR browser_folder,
                                                            ICoreWebView2EnvironmentOptions*,
                                                            LPWSTR* version) {
  return GetAvailableCoreWebView2BrowserVersionString(browser_folder, version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CompareBrowserVersions(PCWSTR first, PCWSTR second, int* result) {
  if (!first || !second || !result) return E_INVALIDARG;
  *result = std::wcscmp(first, second) < 0 ? -1 : std::wcscmp(first, second) > 0 ? 1 : 0;
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  start_once();
  answer({{"loader", "CreateCoreWebView2EnvironmentWithOptions"},
          {"browser_folder", narrow(browser_folder)},
          {"user_data_folder", narrow(data_folder)}});
  if (engine().no_runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!done) return E_INVALIDARG;
  // The engine's objects need a single-threaded apartment.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  if (FAILED(apartment)) return CO_E_NOTINITIALIZED;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  make_pump_window();
  Environment* environment = new_environment(narrow(data_folder));
  // The engine keeps its environment as long as it runs; pages ask for it.
  if (engine().environment) release(engine().environment);
  add_ref(environment);
  engine().environment = environment;
  auto* handler = reinterpret_cast<IUnknown*>(done);
  handler->lpVtbl->AddRef(handler);
  engine().then([handler, environment] {
    answer({{"environment", "created"}});
    invoke_completion(handler, S_OK, environment);
    handler->lpVtbl->Release(handler);
    release(environment);
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}

}  // extern "C"
