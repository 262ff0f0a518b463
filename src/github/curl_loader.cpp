// libcurl, loaded when the program first makes a request rather than when it starts.
//
// Linked in the usual way, libcurl brings some thirty libraries into the process at its
// start (TLS, Kerberos, LDAP, SSH, IDN...), and the dynamic loader maps and relocates every
// one of them before main() runs, on the way to the window's first frame. The first request
// is made later, on a worker thread, so this file defines the libcurl functions the client
// calls and forwards each to the library, which it opens on the first call. The client's
// code and libcurl's own header (with its compile-time checks of curl_easy_setopt's
// arguments) stay as they are. Windows links libcurl statically and does without this.
//
// The forwarders are not exported from the program (it is not linked with -rdynamic), so
// libcurl's own calls between its functions never land here.

// This file defines curl_easy_setopt() and curl_easy_getinfo(), which the checks would
// otherwise rewrite as macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "github/curl_loader.hpp"

#include <dlfcn.h>

#include <cstdarg>

namespace {

// libcurl's run-time name on Linux: the soname the program was built against.
constexpr const char* k_library = "libcurl.so.4";

struct Curl {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_pause)(CURL*, int);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    bool loaded = false;
    // What went wrong when `loaded` is false.
    std::string failure;
};

template <typename Function>
bool find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

Curl open_curl()
{
    Curl curl{};
    // Kept open for the life of the process: transfers may run until it ends.
    void* library = dlopen(k_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        curl.failure = why != nullptr ? why : k_library;
        return curl;
    }
    curl.loaded = find(library, "curl_global_init", curl.global_init) &&
                  find(library, "curl_easy_init", curl.easy_init) &&
                  find(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                  find(library, "curl_easy_setopt", curl.easy_setopt) &&
                  find(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                  find(library, "curl_easy_pause", curl.easy_pause) &&
                  find(library, "curl_easy_strerror", curl.easy_strerror) &&
                  find(library, "curl_slist_append", curl.slist_append) &&
                  find(library, "curl_slist_free_all", curl.slist_free_all) &&
                  find(library, "curl_multi_init", curl.multi_init) &&
                  find(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                  find(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                  find(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                  find(library, "curl_multi_perform", curl.multi_perform) &&
                  find(library, "curl_multi_poll", curl.multi_poll) &&
                  find(library, "curl_multi_info_read", curl.multi_info_read);
    if (!curl.loaded) curl.failure = std::string(k_library) + " lacks a function this program calls";
    return curl;
}

// The library, opened on the first call from any thread; `loaded` is false for good when it
// cannot be opened, and every function below then fails as libcurl's own would on a failed
// allocation.
const Curl& curl()
{
    static const Curl library = open_curl();
    return library;
}

// Every handle the functions below are given came from curl_easy_init() or
// curl_multi_init(), which only succeed once the library is loaded; only the functions that
// make one, or take nothing made by it, check.

} // namespace

std::string github::curl_load_failure()
{
    return curl().failure;
}

extern "C" {

CURLcode curl_global_init(long flags)
{
    return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    return curl().loaded ? curl().easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* easy)
{
    curl().easy_cleanup(easy);
}

// The argument's type follows from the option's number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...)
{
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = curl().easy_setopt(easy, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_OFF_T) {
        // Data and function pointers alike travel as pointers.
        result = curl().easy_setopt(easy, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = curl().easy_setopt(easy, option, va_arg(arguments, curl_off_t));
    } else {
        result = curl().easy_setopt(easy, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...)
{
    va_list arguments;
    va_start(arguments, info);
    void* into = va_arg(arguments, void*);
    va_end(arguments);
    return curl().easy_getinfo(easy, info, into);
}

CURLcode curl_easy_pause(CURL* easy, int bitmask)
{
    return curl().easy_pause(easy, bitmask);
}

const char* curl_easy_strerror(CURLcode code)
{
    return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    // A list only exists once the library is loaded; an empty one is a null pointer.
    if (list != nullptr) curl().slist_free_all(list);
}

CURLM* curl_multi_init()
{
    return curl().loaded ? curl().multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    return curl().multi_cleanup(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy)
{
    return curl().multi_add_handle(multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy)
{
    return curl().multi_remove_handle(multi, easy);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    return curl().multi_perform(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extra_count, int timeout_ms, int* ready)
{
    return curl().multi_poll(multi, extra, extra_count, timeout_ms, ready);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    return curl().multi_info_read(multi, queued);
}

} // extern "C"
