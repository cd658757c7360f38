/*
 * Opens libcurl with dlopen, fills a table of its functions by name and runs curl's global set-up.
 * Load does this work and returns the table with an error text; LoadCurlLibrary keeps that result
 * in a static and hands out the table only when the text is empty. A failure is kept too, so later
 * calls do not try again.
 */
#include "platform/curl_library.hpp"

#include <dlfcn.h>

namespace kivora::platform {

namespace {

struct Loaded {
  CurlLibrary library;
  std::string error;  // empty when the library is usable
};

// The pointer type comes from the table field, so nothing checks that `name` belongs to it: a
// mismatched pair would still compile.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  // The first missing name stays in `error`; later misses leave it alone.
  if (!function && error.empty()) error = std::string(KIVORA_LIBCURL_SONAME) + " has no " + name;
  return function != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // Kept for the rest of the process: easy handles and curl's global state live in it.
  void* handle = dlopen(KIVORA_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once into a local, since dlerror clears its message when called and may return null.
    const char* reason = dlerror();
    loaded.error = std::string("cannot load ") + KIVORA_LIBCURL_SONAME + ": " + (reason ? reason : "unknown error");
    return loaded;
  }
  CurlLibrary& l = loaded.library;
  std::string& e = loaded.error;
  decltype(&::curl_global_init) globalInit = nullptr;
  Resolve(handle, "curl_global_init", globalInit, e);
  Resolve(handle, "curl_easy_init", l.easyInit, e);
  Resolve(handle, "curl_easy_cleanup", l.easyCleanup, e);
  Resolve(handle, "curl_easy_reset", l.easyReset, e);
  Resolve(handle, "curl_easy_setopt", l.easySetopt, e);
  Resolve(handle, "curl_easy_getinfo", l.easyGetinfo, e);
  Resolve(handle, "curl_easy_strerror", l.easyStrerror, e);
  Resolve(handle, "curl_multi_init", l.multiInit, e);
  Resolve(handle, "curl_multi_cleanup", l.multiCleanup, e);
  Resolve(handle, "curl_multi_add_handle", l.multiAddHandle, e);
  Resolve(handle, "curl_multi_remove_handle", l.multiRemoveHandle, e);
  Resolve(handle, "curl_multi_perform", l.multiPerform, e);
  Resolve(handle, "curl_multi_info_read", l.multiInfoRead, e);
  Resolve(handle, "curl_multi_timeout", l.multiTimeout, e);
  Resolve(handle, "curl_multi_poll", l.multiPoll, e);
  Resolve(handle, "curl_multi_strerror", l.multiStrerror, e);
  Resolve(handle, "curl_slist_append", l.slistAppend, e);
  Resolve(handle, "curl_slist_free_all", l.slistFreeAll, e);
  Resolve(handle, "curl_mime_init", l.mimeInit, e);
  Resolve(handle, "curl_mime_addpart", l.mimeAddpart, e);
  Resolve(handle, "curl_mime_name", l.mimeName, e);
  Resolve(handle, "curl_mime_data", l.mimeData, e);
  Resolve(handle, "curl_mime_filename", l.mimeFilename, e);
  Resolve(handle, "curl_mime_type", l.mimeType, e);
  Resolve(handle, "curl_mime_free", l.mimeFree, e);
  // The empty check must come first: globalInit is null if its lookup failed.
  if (e.empty() && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = "curl_global_init failed";
  return loaded;
}

}  // namespace

const CurlLibrary* LoadCurlLibrary(std::string& error) {
  // Made once, by whichever thread asks first.
  static const Loaded loaded = Load();
  // Assigned on success too, which clears any text the caller passed in.
  error = loaded.error;
  return loaded.error.empty() ? &loaded.library : nullptr;
}

}  // namespace kivora::platform
