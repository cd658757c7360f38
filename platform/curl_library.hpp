#pragma once
// The libcurl functions the HTTP client calls, from a libcurl loaded when the first request needs
// it: a start that sends nothing (or not yet) maps none of libcurl's TLS, SSH, LDAP and Kerberos
// libraries. Only the HTTP client uses this.

#include <curl/curl.h>

#include <string>

namespace kivora::platform {

struct CurlLibrary {
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_reset) easyReset = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_multi_timeout) multiTimeout = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_strerror) multiStrerror = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_mime_init) mimeInit = nullptr;
  decltype(&::curl_mime_addpart) mimeAddpart = nullptr;
  decltype(&::curl_mime_name) mimeName = nullptr;
  decltype(&::curl_mime_data) mimeData = nullptr;
  decltype(&::curl_mime_filename) mimeFilename = nullptr;
  decltype(&::curl_mime_type) mimeType = nullptr;
  decltype(&::curl_mime_free) mimeFree = nullptr;
};

// libcurl, loaded and globally set up on the first call, for the rest of the process. Null when
// it cannot be loaded or set up; `error` then says why (the same text on every later call).
const CurlLibrary* LoadCurlLibrary(std::string& error);

}  // namespace kivora::platform
