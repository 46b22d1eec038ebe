/* A library that stands in for a libcurl older than the options naming the
   allowed schemes as text: it hands every call on to the host's libcurl but
   refuses those two options as unknown, as such a libcurl does. */
#define CURL_DISABLE_TYPECHECK 1
#include <dlfcn.h>

#include <curl/curl.h>
#include <stdarg.h>
#include <stddef.h>

static void *host_call(const char *name) {
  static void *lib;
  if (!lib) lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  return lib ? dlsym(lib, name) : NULL;
}

CURLcode curl_global_init(long flags) {
  CURLcode (*f)(long) = (CURLcode(*)(long))host_call("curl_global_init");
  return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init(void) {
  CURL *(*f)(void) = (CURL * (*)(void)) host_call("curl_easy_init");
  return f ? f() : NULL;
}

void curl_easy_cleanup(CURL *curl) {
  void (*f)(CURL *) = (void (*)(CURL *))host_call("curl_easy_cleanup");
  if (f) f(curl);
}

CURLcode curl_easy_perform(CURL *curl) {
  CURLcode (*f)(CURL *) = (CURLcode(*)(CURL *))host_call("curl_easy_perform");
  return f ? f(curl) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
  CURLcode (*f)(CURL *, CURLINFO, ...) =
      (CURLcode(*)(CURL *, CURLINFO, ...))host_call("curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  void *to = va_arg(ap, void *);
  va_end(ap);
  return f ? f(curl, info, to) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR)
    return CURLE_UNKNOWN_OPTION;
  CURLcode (*f)(CURL *, CURLoption, ...) =
      (CURLcode(*)(CURL *, CURLoption, ...))host_call("curl_easy_setopt");
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  /* The option's number tells the kind of its value. */
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    long value = va_arg(ap, long);
    rc = f(curl, option, value);
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    curl_off_t value = va_arg(ap, curl_off_t);
    rc = f(curl, option, value);
  } else {
    void *value = va_arg(ap, void *);
    rc = f(curl, option, value);
  }
  va_end(ap);
  return rc;
}
