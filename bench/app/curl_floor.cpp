// The floor of a start while libcurl is linked: a program that links libcurl (and so pays its
// loading and relocation at start, as kivora does), answers each line on stdin with one line and
// ends on the line that asks it to. Nothing else runs; start_bench times it beside kivora.

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

int main() {
  // Read, so that the library stays a needed one of the binary whatever the linker drops.
  if (curl_version() == nullptr) return 1;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (std::strstr(line, "\"exit\"") != nullptr) return 0;
    std::fputs("{\"ok\":true}\n", stdout);
    std::fflush(stdout);
  }
  return 0;
}
