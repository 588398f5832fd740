// The HTTP client against servers that answer well, badly or not at all.
#include <string>
#include <vector>

#include "tests/authority.h"
#include "tests/sandbox.h"

namespace {

const std::string kEmptyBody = "Content-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kRequest = "GET / HTTP/1.1\r\nHost: localhost:8080\r\nAccept: */*\r\n\r\n";

class HTTP : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NAMESPACES();
    host.write("/etc/nsswitch.conf", "hosts: files\n");
    host.write("/etc/hosts", "127.0.0.1 localhost web.example\n");
  }

  // What a GET of the URL from a server on port 8080 gives.
  std::string get(const std::string& answer, const std::string& url = "http://localhost:8080") {
    host.remove("/var/log/requests");
    return host
        .run({"/bin/tiny_server", "8080", answer, "8081", "HTTP/1.1 200 OK\r\n" + kEmptyBody, "--",
              "/bin/http_get", url, ""})
        .output;
  }

  Sandbox host;
};

TEST_F(HTTP, AnswersAreTakenAsTheyAre) {
  const std::vector<std::pair<std::string, std::string>> answers{
      {"HTTP/1.0 200 OK\r\n\r\nthe body until the end", "200"},
      {"HTTP/1.1 301 Moved\r\nLocation: http://localhost:8081/\r\n" + kEmptyBody, "301"},
      {"HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n" + kEmptyBody, "401"},
      {"HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"x\"\r\n" + kEmptyBody, "407"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\n" + kEmptyBody, "503"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nless", "error"},
      {"close", "error"},
      {"reset", "error"},
      {"\xFF\xFE\x01<noise>\r\n\r\n", "error"},
  };
  for (const auto& [answer, expected] : answers) {
    const std::string got = get(answer);
    EXPECT_EQ(got.substr(0, got.find_first_of(":\n")), expected) << answer << got;
    EXPECT_EQ(host.read("/var/log/requests"), kRequest) << answer;
  }
}

TEST_F(HTTP, NothingComesFromTheEnvironmentOrAUsersFiles) {
  for (const char* scheme : {"http", "https", "all", "HTTP", "ALL"}) {
    host.environment.push_back(std::string(scheme) + "_proxy=http://127.0.0.1:8081");
  }
  host.environment.emplace_back("HOME=/root");
  host.write("/root/.netrc", "machine localhost login admin password secret\n", 0600);
  host.write("/root/.curlrc", "user = admin:secret\n");
  EXPECT_EQ(get("HTTP/1.1 404 Not Found\r\n" + kEmptyBody), "404\n");
  EXPECT_EQ(host.read("/var/log/requests"), kRequest);
}

TEST_F(HTTP, OtherURLsAreRefusedBeforeAnythingIsSent) {
  host.write("/etc/secret", "HTTP/1.1 200 OK\r\n\r\n");
  for (const char* url : {"http://admin:secret@localhost:8080", "http://(null):@localhost:8080",
                          "ftp://localhost:8080", "file:///etc/secret", "http://localhost:8080 ",
                          "http://localhost:http", "http://localhost:99999", "http://:8080",
                          "http://(null):8080", ""}) {
    EXPECT_EQ(get("HTTP/1.1 200 OK\r\n" + kEmptyBody, url).rfind("error: ", 0), 0U) << url;
    EXPECT_FALSE(host.exists("/var/log/requests")) << url;
  }
}

TEST_F(HTTP, WithoutItsLibraryItSaysSo) {
  EXPECT_EQ(host.shell("rm /lib/*/libcurl.so.4; http_get http://localhost:8080 ''").output,
            "error: libcurl.so.4: cannot open shared object file: No such file or directory\n");
}

TEST_F(HTTP, AnyCertificateIsTakenFromOneHostOnly) {
  ASSERT_EQ(host.shell(authorityScript() + issue("own", "web.example", "self", "DNS:web.example") +
                       issue("issued", "localhost", "root", "DNS:localhost") +
                       "mkdir -p /etc/ssl/certs; cp root.pem /etc/ssl/certs/ca-certificates.crt")
                .status,
            0);
  const auto ask = [&](const std::string& certificate, const std::string& urlHost,
                       const std::string& anyCertificateHost) {
    return host
        .shell("cd /pki; rm -f log; openssl s_server -www -accept 4433 -cert " + certificate +
               ".pem -key " + certificate + ".key > log 2>&1 &" +
               "until grep -qs ACCEPT /pki/log; do sleep 0.02; done;" +
               "SSLKEYLOGFILE=/pki/keys SSL_CERT_FILE=/pki/own.pem http_get https://" + urlHost +
               ":4433 " + anyCertificateHost)
        .output;
  };
  const auto fails = [](const std::string& text, const std::string& reason) {
    return text.starts_with("error: ") && text.find(reason) != std::string::npos;
  };
  EXPECT_EQ(ask("own", "web.example", "web.example"), "200\n");
  EXPECT_EQ(ask("own", "Web.Example", "WEB.example"), "200\n");
  EXPECT_EQ(ask("issued", "web.example", "web.example"), "200\n") << "whatever it is for";
  EXPECT_EQ(ask("own", "127.1", "127.1"), "200\n") << "by whatever form of its address";
  EXPECT_EQ(ask("own", "127.0.0.1", "0177.0.0.1"), "200\n");
  EXPECT_TRUE(fails(ask("own", "127.0.0.1", "web.example"), "signed certificate"));
  EXPECT_TRUE(fails(ask("own", "web.example", "localhost"), "signed certificate"));
  EXPECT_EQ(ask("issued", "localhost", "web.example"), "200\n") << "trusted";
  EXPECT_TRUE(fails(ask("issued", "web.example", "localhost"), "match")) << "another's";
  EXPECT_FALSE(host.exists("/pki/keys"));
}

}  // namespace
