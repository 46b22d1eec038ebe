// Downloads go over http and https only, whatever libcurl the host has:
// this test runs against the host's libcurl and, built a second time,
// against a stand-in for an older one that has no option naming the allowed
// schemes (curl_old_stub.c). Every peer is Python's http.server on
// 127.0.0.1; every wait is bounded.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fetch.h"
#include "tests/host/peer_process.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

// The job's status once it has ended (after 20 s, whatever it is).
uint32_t wait_status(uint32_t id) {
  gurl_job *job = gurl_get_job(id);
  if (!job) return GURL_NO_JOB;
  for (int i = 0; i < 2000 && job->status.load() < GURL_DONE; i++) usleep(10000);
  return job->status.load();
}

std::string body_of(uint32_t id) {
  const gurl_job *job = gurl_get_job(id);
  return std::string(reinterpret_cast<const char *>(job->response.data), job->response.length);
}

struct FetchScheme : kernel_fixture {
  peer_process server{"http_peer.py"};
  std::string base, port;
  void SetUp() override {
    kernel_fixture::SetUp();
    setenv("no_proxy", "*", 1);
    port = server.line();
    base = "http://127.0.0.1:" + port;
  }
};

// Another scheme fails, named at once or by a redirect; a job held to https
// follows no redirect to plain http; http redirects and their bound hold.
TEST_F(FetchScheme, OnlyHttpAndHttpsAreReached) {
  const std::string dict = "dict://127.0.0.1:" + port + "/d:word";
  const std::string http_target = base + "/body/10";
  const struct {
    std::string url;
    bool https_only;
    uint32_t status;
    std::string body;
  } rows[] = {
      {"file:///etc/hostname", false, GURL_FAILED, ""},
      {dict, false, GURL_FAILED, ""},
      {"gopher://127.0.0.1:" + port + "/", false, GURL_FAILED, ""},
      {base + "/goto/file:///etc/hostname", false, GURL_FAILED, ""},
      {base + "/goto/" + dict, false, GURL_FAILED, ""},
      {base + "/goto/" + http_target, true, GURL_FAILED, ""},
      {base + "/goto/" + http_target, false, GURL_DONE, "\x03\x0a\x11\x18\x1f\x26\x2d\x34\x3b\x42"},
      {base + "/loop", false, GURL_FAILED, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.url);
    uint32_t id = gurl_get(row.url.c_str(), nullptr, nullptr, row.https_only);
    ASSERT_NE(id, GURL_NO_JOB);
    EXPECT_EQ(wait_status(id), row.status);
    EXPECT_EQ(body_of(id), row.body);
    gurl_release_job(id);
  }
  uint32_t count = gurl_get((base + "/loop_count").c_str(), nullptr, nullptr);
  ASSERT_EQ(wait_status(count), GURL_DONE);
  EXPECT_EQ(body_of(count), "11");  // the first request and 10 redirects
  EXPECT_FALSE(gurl_scheme_allowed("http://a/", true));
  EXPECT_TRUE(gurl_scheme_allowed("HTTPS://a/", true));
}

}  // namespace
