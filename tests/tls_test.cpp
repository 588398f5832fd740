// TLS at start: which identity is used, what is made, what is exported and how.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/authority.h"
#include "tests/sandbox.h"

namespace {

const std::string kName = "dav.example.org";
const std::string kScript = "/etc/tessel/getSSLPassPhrase.sh";
const std::string kKeychain = "/Library/Keychains/System.keychain";

std::string keyPath(const std::string& certID) { return "/etc/tessel/" + certID + ".key.pem"; }
std::string certificatePath(const std::string& certID) {
  return "/etc/tessel/" + certID + ".cert.pem";
}

std::string exported(const std::string& certID) {
  return "Exported encrypted key to " + keyPath(certID) + "\nIdentity export succeeded\n";
}

std::string notFound(const std::string& name) {
  return "Keychain does not contain a usable identity for server name " + name +
         "\nCould not find CERT_ID for certificate\n";
}

class TLS : public testing::Test {
 protected:
  TLS() { configureName(kName); }

  void configureName(const std::string& name) {
    host.configure(
        "<key>ServerSSL</key><true/><key>ServerPort</key><integer>8443</integer>"
        "<key>ServerName</key><string>" +
        name + "</string>");
  }

  // Lays out the authority and imports identities: "NAME COMMON-NAME SIGNER" as issued there.
  void import(const std::string& script, const std::vector<std::string>& names) {
    std::string all = authorityScript() + script;
    for (const std::string& name : names) {
      all += "tessel-keychain import /pki/" + name + ".pem /pki/" + name + ".key --label " + kName +
             "\n";
    }
    const Outcome outcome = host.shell(all);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
  }

  std::string certID() const { return host.environmentValue("TESSEL_CERT_ID"); }
  std::string fingerprint(const std::string& file) const {
    std::string digest =
        host.shell("openssl x509 -noout -fingerprint -sha256 -in " + file + " | tr -d :").output;
    digest = digest.substr(digest.find('=') + 1, 64);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::tolower);
    return digest;
  }
  // Whether the exported key is decrypted by the script's phrase and belongs to a certificate.
  bool keyFits(const std::string& key, const std::string& certificate) const {
    return host.shell("[ \"$(openssl pkey -in " + key + " -passin pass:$(" + kScript +
                      ") -pubout)\" = \"$(openssl x509 -in " + certificate + " -noout -pubkey)\" ]")
               .status == 0;
  }

  // Starts and expects success with the lines before "SSL required" and those of the identity.
  void expectStart(const std::string& lookUp) {
    const Outcome outcome = host.tesselctl({"start"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.output,
              "Need to export certs...\n" + lookUp + "Using configured server name " + kName +
                  ".\nSSL required, found identity for serverName " + kName + ".\n");
  }

  Sandbox host;
};

TEST_F(TLS, StoryFromAFreshHostToAClientAndBack) {
  const std::string output = host.merged("start");
  const std::string id = certID();
  EXPECT_EQ(output, "Need to export certs...\n" + notFound(kName) +
                        "Using configured server name " + kName +
                        ".\nSSL required, and identity certificate not found for server name " +
                        kName + "; creating one.\n" + exported(id) +
                        "Created identity in system keychain for " + kName + "\n");
  EXPECT_EQ(id, kName + "." + fingerprint(certificatePath(id)));
  EXPECT_EQ(host.environmentValue("-D TESSEL_SSL"), "");
  EXPECT_EQ(host.environmentValue("TESSEL_SERVER_NAME"), Sandbox::hostName());
  EXPECT_EQ(host.mode(keyPath(id)), 0600U);
  EXPECT_EQ(host.mode(certificatePath(id)), 0644U);
  EXPECT_EQ(host.mode(kScript), 0700U);
  EXPECT_EQ(host.mode(kKeychain), 0600U);
  EXPECT_TRUE(host.read(keyPath(id))
                  .starts_with("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"));

  // The script is two lines without a newline at the end; nothing else holds its phrase.
  const std::string phrase = host.read(kScript).substr(16, 36);
  EXPECT_EQ(host.read(kScript), "#!/bin/sh\necho '" + phrase + "'");
  EXPECT_EQ(phrase.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << phrase;
  EXPECT_EQ(host.shell(kScript).output, phrase + "\n");
  EXPECT_EQ(host.shell("grep -rl " + phrase + " /etc /Library /tmp /var /run").output,
            kScript + "\n");

  // A server that reads what Apache would read, and a client that trusts that certificate.
  const Outcome client = host.shell(
      "openssl s_server -accept 8443 -key " + keyPath(id) + " -cert " + certificatePath(id) +
      " -pass pass:$(" + kScript +
      ") -www > /tmp/server.log 2>&1 & "
      "for i in 1 2 3 4 5 6 7 8 9; do sleep 0.2; "
      "echo Q | timeout 10 openssl s_client -connect 127.0.0.1:8443 -CAfile " +
      certificatePath(id) + " -x509_strict -verify_return_error -verify_hostname " + kName +
      " > /tmp/client.log 2>&1 && break; done; kill $!; grep 'Verif' /tmp/client.log");
  EXPECT_NE(client.output.find("Verify return code: 0 (ok)"), std::string::npos)
      << host.read("/tmp/client.log") << host.read("/tmp/server.log");

  (void)host.calls();
  EXPECT_EQ(host.merged("stop"), "");
  EXPECT_FALSE(host.apacheLoaded());
  EXPECT_TRUE(host.exists(keyPath(id)));
  EXPECT_EQ(certID(), id);

  const std::string script = host.read(kScript);
  EXPECT_EQ(host.merged("start"), "Using existing certificate at " + certificatePath(id) + "\n");
  EXPECT_EQ(host.read(kScript), script);
}

TEST_F(TLS, CertificateHasEveryFieldOfAServerCertificate) {
  host.environment.emplace_back("LC_ALL=de_AT.UTF-8");
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  const std::string text =
      host.shell("openssl x509 -noout -text -in " + certificatePath(certID())).output;
  for (const char* part :
       {"Version: 3 (0x2)", "Issuer: C = AT, CN = dav.example.org\n",
        "Subject: C = AT, CN = dav.example.org\n", "Public-Key: (2048 bit)",
        "Signature Algorithm: sha256WithRSAEncryption",
        "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
        "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment, Data "
        "Encipherment, Certificate Sign\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
        "X509v3 Subject Alternative Name: \n                DNS:dav.example.org\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  }
  const std::string check = "openssl x509 -noout -in " + certificatePath(certID()) + " -checkend ";
  EXPECT_EQ(host.shell(check + std::to_string(730 * 86400 - 60)).status, 0);
  EXPECT_EQ(host.shell(check + std::to_string(730 * 86400 + 60)).status, 1);
}

TEST_F(TLS, CountryComesFromTheLocale) {
  struct Case {
    std::vector<std::string> environment;
    const char* subject;
  };
  const std::vector<Case> cases{
      {{"LANG=pt_BR"}, "C = BR, CN"},
      {{"LC_ALL=", "LANG=ca_ES@valencia"}, "C = ES, CN"},
      {{"LC_ALL=C.UTF-8", "LANG=de_DE.UTF-8"}, "subject=CN"},
      {{"LC_ALL=es_419.UTF-8"}, "subject=CN"},
      {{"LC_ALL=de_"}, "subject=CN"},
      {{}, "subject=CN"},
  };
  for (const Case& tried : cases) {
    Sandbox fresh;
    fresh.configure("<key>ServerSSL</key><true/>");
    fresh.environment.insert(fresh.environment.end(), tried.environment.begin(),
                             tried.environment.end());
    ASSERT_EQ(fresh.tesselctl({"start"}).status, 0);
    const std::string subject =
        fresh.shell("openssl x509 -noout -subject -in /etc/tessel/*.cert.pem").output;
    EXPECT_NE(subject.find(tried.subject), std::string::npos) << subject;
  }
}

TEST_F(TLS, UsesTheHostNameWithoutAConfiguredName) {
  for (const char* entry :
       {"", "<key>ServerName</key><string/>", "<key>ServerName</key><integer>5</integer>"}) {
    Sandbox fresh;
    fresh.configure(std::string("<key>ServerSSL</key><string>yes</string>") + entry);
    const Outcome outcome = fresh.tesselctl({"start"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.output.find("Using server name determined by default host name " +
                                  Sandbox::hostName() + ".\n"),
              std::string::npos);
    EXPECT_TRUE(fresh.environmentValue("TESSEL_CERT_ID").starts_with(Sandbox::hostName() + "."));
  }
}

TEST_F(TLS, ExportsAgainWhenAFileIsGone) {
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  const std::string id = certID();
  const std::string script = host.read(kScript);
  const std::string found = "Found self-signed identity in keychain; commonName = " + kName +
                            "\nUsing identity with self-signed cert\n" + exported(id);
  host.remove(certificatePath(id));
  host.write(keyPath(id), "old", 0644);
  host.write(kScript, "old", 0755);
  expectStart(found);
  EXPECT_EQ(certID(), id);
  EXPECT_EQ(host.mode(keyPath(id)), 0600U);
  EXPECT_EQ(host.mode(kScript), 0700U);
  EXPECT_NE(host.read(kScript), script);
  EXPECT_TRUE(keyFits(keyPath(id), certificatePath(id)));

  host.remove(keyPath(id));
  host.makeLink(keyPath(id), "/tmp/elsewhere");
  expectStart(found);
  EXPECT_EQ(host.linkTarget(keyPath(id)), "");
  EXPECT_FALSE(host.exists("/tmp/elsewhere"));
}

TEST_F(TLS, UsesAnIdentityThatTheSystemTrusts) {
  import(issue("ca", kName, "root", "DNS:" + kName) + trustRoot(), {"ca"});
  const std::string id = kName + "." + fingerprint("/pki/ca.pem");
  expectStart("Found trusted identity in keychain; commonName = " + kName +
              "\nUsing identity with trusted cert\n" + exported(id));
  EXPECT_EQ(certID(), id);
  EXPECT_TRUE(keyFits(keyPath(id), "/pki/ca.pem"));
  EXPECT_EQ(fingerprint(certificatePath(id)), fingerprint("/pki/ca.pem"));
}

TEST_F(TLS, EvaluatesTrustLikeATLSClient) {
  struct Case {
    const char* why;
    std::string script;
    bool trusted;
  };
  const std::string good = "DNS:" + kName;
  const std::vector<Case> cases{
      {"unknown authority", issue("ca", kName, "root", good), false},
      {"expired", issue("ca", kName, "root", good, "-days -1") + trustRoot(), false},
      {"another host", issue("ca", kName, "root", "DNS:other.example.org") + trustRoot(), false},
      {"no server certificate",
       issue("ca", kName, "root", good) +
           "sed -i s/serverAuth/clientAuth/ ca.ext; openssl x509 -req -in ca.csr -CA root.pem "
           "-CAkey root.key -extfile ca.ext -out ca.pem 2>/dev/null\n" +
           trustRoot(),
       false},
      {"intermediate missing", issue("ca", kName, "middle", good) + trustRoot(), false},
      {"intermediate in the keychain",
       issue("ca", kName, "middle", good) + trustRoot() + "cat middle.pem >> ca.pem\n", true},
      {"authority in the keychain is no anchor",
       issue("ca", kName, "root", good) + "cat root.pem >> ca.pem\n", false},
      {"wild card", issue("ca", kName, "root", "DNS:*.example.org") + trustRoot(), true},
      {"anchor in the folder",
       issue("ca", kName, "root", good) +
           "mkdir /usr/lib/ssl/certs; cp root.pem /usr/lib/ssl/certs/$(openssl x509 -hash -noout "
           "-in root.pem).0\n",
       true},
      {"anchors of the environment do not count", issue("ca", kName, "root", good), false},
  };
  for (const Case& tried : cases) {
    SCOPED_TRACE(tried.why);
    Sandbox fresh;
    fresh.configure("<key>ServerSSL</key><true/><key>ServerName</key><string>" + kName +
                    "</string>");
    const Outcome prepared = fresh.shell(authorityScript() + tried.script +
                                         "tessel-keychain import /pki/ca.pem /pki/ca.key\n");
    ASSERT_EQ(prepared.status, 0) << prepared.errors;
    fresh.environment.emplace_back("SSL_CERT_FILE=/pki/root.pem");
    const std::string output = fresh.tesselctl({"start"}).output;
    EXPECT_NE(output.find(tried.trusted ? "Using identity with trusted cert\n"
                                        : "Using identity with non-trusted but non-self-signed "
                                          "cert\n"),
              std::string::npos)
        << output;
  }
}

TEST_F(TLS, TakesAnAddressForAServerName) {
  configureName("192.0.2.7");
  const Outcome made = host.tesselctl({"start"});
  EXPECT_EQ(made.status, 0);
  EXPECT_NE(host.shell("openssl x509 -noout -ext subjectAltName -in /etc/tessel/*.cert.pem")
                .output.find("DNS:192.0.2.7"),
            std::string::npos);

  Sandbox issued;
  issued.configure("<key>ServerSSL</key><true/><key>ServerName</key><string>192.0.2.7</string>");
  ASSERT_EQ(issued
                .shell(authorityScript() + issue("ca", "192.0.2.7", "root", "IP:192.0.2.7") +
                       trustRoot() + "tessel-keychain import /pki/ca.pem /pki/ca.key")
                .status,
            0);
  EXPECT_NE(issued.tesselctl({"start"}).output.find("Using identity with trusted cert\n"),
            std::string::npos);
}

TEST_F(TLS, PrefersTrustedThenIssuedThenSelfSignedAndExportsTheLastExamined) {
  const std::string names = "DNS:" + kName;
  const std::string found = " identity in keychain; commonName = " + kName + "\n";
  import(issue("own1", kName, "self", names) + issue("ca1", kName, "root", names) +
             issue("ca2", kName, "root", names) +
             issue("alien", kName, "root", "DNS:other.example.org") +
             issue("own2", kName, "self", names) + trustRoot(),
         {"own1", "ca1", "ca2", "alien", "own2"});
  const std::string chosen = kName + "." + fingerprint("/pki/ca2.pem");
  expectStart("Found self-signed" + found + "Found trusted" + found + "Found trusted" + found +
              "Found non-self-signed but non-trusted" + found + "Found self-signed" + found +
              "Using identity with trusted cert\n" + exported(chosen));
  EXPECT_EQ(certID(), chosen);
  EXPECT_EQ(fingerprint(certificatePath(chosen)), fingerprint("/pki/own2.pem"));
  EXPECT_TRUE(keyFits(keyPath(chosen), "/pki/own2.pem"));

  host.setEnvironment("");
  host.remove("/usr/lib/ssl/cert.pem");
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  EXPECT_EQ(certID(), kName + "." + fingerprint("/pki/alien.pem"));
}

TEST_F(TLS, PassesOverOtherCommonNamesInSilence) {
  import(issue("upper", "DAV.example.org", "root", "DNS:" + kName) + trustRoot(), {"upper"});
  const std::string output = host.merged("start");
  EXPECT_TRUE(output.starts_with("Need to export certs...\n" + notFound(kName))) << output;

  // One that is passed over last still lends its key and certificate to the export.
  Sandbox fresh;
  fresh.configure("<key>ServerSSL</key><true/><key>ServerName</key><string>" + kName + "</string>");
  ASSERT_EQ(fresh
                .shell(authorityScript() + issue("ca", kName, "root", "DNS:" + kName) +
                       issue("other", "other", "self", "DNS:x") +
                       "tessel-keychain import /pki/ca.pem /pki/ca.key\n"
                       "tessel-keychain import /pki/other.pem /pki/other.key --label " +
                       kName)
                .status,
            0);
  ASSERT_EQ(fresh.tesselctl({"start"}).status, 0);
  EXPECT_EQ(fresh.shell("cat /etc/tessel/*.cert.pem").output,
            fresh.shell("openssl x509 -in /pki/other.pem").output);
}

TEST_F(TLS, AnIdentityThatCannotBeExportedCountsAsNone) {
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  const std::string first = certID();
  host.remove(keyPath(first));
  host.makeFolder(keyPath(first) + "/in the way");
  host.remove(certificatePath(first));
  const std::string output = host.merged("start; echo $?");
  const std::string second = certID();
  EXPECT_NE(first, second);
  EXPECT_EQ(output,
            "Need to export certs...\nFound self-signed identity in keychain; commonName = " +
                kName + "\nUsing identity with self-signed cert\n" +
                red("Failed to create exported key file at " + keyPath(first)) +
                "\nFound identity for name " + kName + " is not exportable\n" + notFound(kName) +
                "Using configured server name " + kName +
                ".\nSSL required, and identity certificate not found for server name " + kName +
                "; creating one.\n" + exported(second) +
                "Created identity in system keychain for " + kName + "\n0\n");
  EXPECT_EQ(host.shell("tessel-keychain list | grep -c ' identity .* " + kName + "'").output,
            "2\n");
  EXPECT_EQ(host.shell("tessel-keychain list | grep -c key").output, "0\n");
}

struct ExportFailure {
  const char* obstacle;  // a path under which a folder stands; %ID is the certificate ID
  const char* message;
  bool keyExported;
};

TEST_F(TLS, EachExportStepReportsItsOwnFailure) {
  import(issue("ca", kName, "root", "DNS:" + kName), {"ca"});
  const std::string id = kName + "." + fingerprint("/pki/ca.pem");
  const std::vector<ExportFailure> cases{
      {".key.pem", "Failed to create exported key file at ", false},
      {".cert.pem", "Failed to write exported cert to ", true},
      {nullptr, "Failed to create pass phrase tool file at ", true},
  };
  for (const ExportFailure& tried : cases) {
    const std::string obstacle =
        tried.obstacle != nullptr ? "/etc/tessel/" + id + tried.obstacle : kScript;
    host.setEnvironment("");
    host.remove(obstacle);
    host.makeFolder(obstacle);
    const std::string output = host.merged("start");
    const std::string key = "Exported encrypted key to " + keyPath(id) + "\n";
    EXPECT_NE(output.find("Using identity with non-trusted but non-self-signed cert\n" +
                          (tried.keyExported ? key : "") + red(tried.message + obstacle) +
                          "\nFound identity for name " + kName + " is not exportable\n"),
              std::string::npos)
        << output;
    host.remove(obstacle);
  }
}

TEST_F(TLS, AnUnusableKeychainEndsTheStart) {
  const std::vector<std::string> damages{"rm -r /Library/Keychains", "echo noise > " + kKeychain,
                                         "mkdir " + kKeychain};
  for (const std::string& damage : damages) {
    Sandbox fresh;
    fresh.configure("<key>ServerSSL</key><true/><key>ServerName</key><string>" + kName +
                    "</string>");
    fresh.setEnvironment("<key>old</key><string>whole</string>");
    const std::string old = fresh.read("/etc/apache2/env.plist");
    ASSERT_EQ(fresh.shell(damage).status, 0);
    const Outcome outcome = fresh.tesselctl({"start"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output,
              "Need to export certs...\n" + notFound(kName) + "Using configured server name " +
                  kName + ".\nSSL required, and identity certificate not found for server name " +
                  kName + "; creating one.\n");
    const std::string opening = "\033[31mError: SecKeychainOpen error: ";
    EXPECT_TRUE(outcome.errors.starts_with(opening)) << outcome.errors;
    EXPECT_NE(outcome.errors.find(opening, 1), std::string::npos);
    EXPECT_TRUE(outcome.errors.ends_with(
        "\n" + red("Failed to create identity for " + kName) + "\n" +
        red("Cannot start in SSL mode due to certificate problem") + "\n"));
    EXPECT_EQ(fresh.read("/etc/apache2/env.plist"), old);
    EXPECT_EQ(fresh.tesselctl({"status"}).output, "enabled\n");
    EXPECT_EQ(fresh.calls(), "");
  }
}

TEST_F(TLS, RefusesNamesThatNoCertificateCanHold) {
  for (const std::string& name : {std::string(65, 'a'), std::string("d\u00e4v.example.org")}) {
    Sandbox fresh;
    fresh.configure("<key>ServerSSL</key><true/><key>ServerName</key><string>" + name +
                    "</string>");
    const Outcome outcome = fresh.tesselctl({"start"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.errors.starts_with(
        "\033[31mError: createSelfSignedCertificateWithPublicKey error: "))
        << outcome.errors;
    EXPECT_EQ(fresh.keychain({"list"}).output.find("identity"), std::string::npos);
  }
}

TEST_F(TLS, CarriesOddNamesThrough) {
  const std::vector<std::string> names{std::string(64, 'a'), "*", "a b'c\"d%s", "two\nlines",
                                       ",DNS:evil.example,"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    configureName(name);
    host.setEnvironment("");
    const Outcome outcome = host.tesselctl({"start"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(certID().starts_with(name + ".")) << certID();
    EXPECT_TRUE(host.exists(keyPath(certID())));
    EXPECT_EQ(host.tesselctl({"start"}).output,
              "Using existing certificate at " + certificatePath(certID()) + "\n");
  }
  // A name with a slash is a path into a folder that is not there: made, but not exported.
  configureName("a/b");
  host.setEnvironment("");
  const Outcome outcome = host.tesselctl({"start"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.errors.find("Failed to create exported key file at /etc/tessel/a/b."),
            std::string::npos);
}

TEST_F(TLS, KeepsTheIdentitysNameWhenTheConfigurationNamesTheServerItself) {
  host.configure("<key>ServerSSL</key><true/><key>ServerName</key><string>" + kName +
                 "</string><key>TESSEL_SERVER_NAME</key><string>own</string>");
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  EXPECT_EQ(host.environmentValue("TESSEL_SERVER_NAME"), kName);
}

TEST_F(TLS, AnEdwardsKeyHasNoTraditionalForm) {
  import(
      "openssl genpkey -algorithm ed25519 -out ed.key; openssl req -x509 -key ed.key -subj "
      "/CN=" +
          kName + " -out ed.pem\n",
      {"ed"});
  const Outcome outcome = host.tesselctl({"start"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.errors.starts_with("\033[31mError: SecKeychainItemExport failed: "))
      << outcome.errors;
  EXPECT_NE(outcome.output.find("is not exportable\n"), std::string::npos);
}

}  // namespace
