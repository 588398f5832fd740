// TLS at start: which identity is used, what is made, what is exported and how.
#include <string>
#include <tuple>
#include <utility>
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

// A host that wants TLS under a name.
class TLSHost : public Sandbox {
 public:
  explicit TLSHost(const std::string& name = kName) { configureName(name); }

  void configureName(const std::string& name, const std::string& more = "") const {
    configure("<key>ServerSSL</key><true/><key>ServerName</key><string>" + name + "</string>" +
              more);
  }

  // Lays out the authority and imports identities that the script issues.
  void import(const std::string& script, const std::vector<std::string>& names,
              const std::string& label = kName) const {
    std::string all = authorityScript() + script;
    for (const std::string& name : names) {
      all += "tessel-keychain import /pki/" + name + ".pem /pki/" + name + ".key --label " + label +
             "\n";
    }
    const Outcome outcome = shell(all);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
  }

  std::string certID() const { return environmentValue("TESSEL_CERT_ID"); }
  std::string fingerprint(const std::string& file) const {
    return shell("openssl x509 -noout -fingerprint -sha256 -in " + file +
                 " | sed 's/.*=//; s/://g' | tr A-F a-f | tr -d '\\n'")
        .output;
  }
  // Whether the exported key is decrypted by the script's phrase and belongs to a certificate.
  bool keyFits(const std::string& key, const std::string& certificate) const {
    return shell("[ \"$(openssl pkey -in " + key + " -passin pass:$(" + kScript +
                 ") -pubout)\" = \"$(openssl x509 -in " + certificate + " -noout -pubkey)\" ]")
               .status == 0;
  }

  // Starts and expects success with the lines before "SSL required" and those of the identity.
  void expectStart(const std::string& lookUp) const {
    const Outcome outcome = tesselctl({"start"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.output,
              "Need to export certs...\n" + lookUp + "Using configured server name " + kName +
                  ".\nSSL required, found identity for serverName " + kName + ".\n");
  }
};

TEST(TLS, StoryFromAFreshHostAndBack) {
  TLSHost host;
  const std::string output = host.merged("start");
  const std::string id = host.certID();
  EXPECT_EQ(output, "Need to export certs...\n" + notFound(kName) +
                        "Using configured server name " + kName +
                        ".\nSSL required, and identity certificate not found for server name " +
                        kName + "; creating one.\n" + exported(id) +
                        "Created identity in system keychain for " + kName + "\n");
  EXPECT_EQ(id, kName + "." + host.fingerprint(certificatePath(id)));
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

  EXPECT_TRUE(host.keyFits(keyPath(id), certificatePath(id)));
  EXPECT_EQ(host.merged("stop"), "");
  EXPECT_FALSE(host.apacheLoaded());
  EXPECT_TRUE(host.exists(keyPath(id)));
  EXPECT_EQ(host.certID(), id);

  const std::string script = host.read(kScript);
  EXPECT_EQ(host.merged("start"), "Using existing certificate at " + certificatePath(id) + "\n");
  EXPECT_EQ(host.read(kScript), script);
}

TEST(TLS, CertificateHasEveryFieldOfAServerCertificate) {
  TLSHost host;
  host.environment.emplace_back("LC_ALL=de_AT.UTF-8");
  // The identity's name wins over one that the configuration has under Apache's own key.
  host.configureName(kName, "<key>TESSEL_SERVER_NAME</key><string>own</string>");
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  EXPECT_EQ(host.environmentValue("TESSEL_SERVER_NAME"), kName);
  const std::string text =
      host.shell("openssl x509 -noout -text -nameopt sname,sep_comma_plus -in " +
                 certificatePath(host.certID()))
          .output;
  for (const char* part :
       {"Version: 3 (0x2)", "Issuer: C=AT,CN=dav.example.org\n",
        "Subject: C=AT,CN=dav.example.org\n", "Public-Key: (2048 bit)",
        "Signature Algorithm: sha256WithRSAEncryption",
        "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
        "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment, Data "
        "Encipherment, Certificate Sign\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
        "X509v3 Subject Alternative Name: \n                DNS:dav.example.org\n"}) {
    EXPECT_PRED2(contains, text, part);
  }
  const std::string check =
      "openssl x509 -noout -in " + certificatePath(host.certID()) + " -checkend ";
  EXPECT_EQ(host.shell(check + std::to_string(730 * 86400 - 60)).status, 0);
  EXPECT_EQ(host.shell(check + std::to_string(730 * 86400 + 60)).status, 1);
}

TEST(TLS, UsesTheHostNameWithoutAConfiguredName) {
  for (const char* entry : {"", "<key>ServerName</key><integer>5</integer>"}) {
    const TLSHost host("");
    if (*entry != 0)
      host.configure(std::string("<key>ServerSSL</key><string>yes</string>") + entry);
    EXPECT_PRED2(
        contains, host.tesselctl({"start"}).output,
        "Using server name determined by default host name " + Sandbox::hostName() + ".\n");
    EXPECT_TRUE(host.certID().starts_with(Sandbox::hostName() + "."));
  }
}

TEST(TLS, ExportsAgainWhenAFileIsGone) {
  TLSHost host;
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  const std::string id = host.certID();
  const std::string script = host.read(kScript);
  const std::string found = "Found self-signed identity in keychain; commonName = " + kName +
                            "\nUsing identity with self-signed cert\n" + exported(id);
  host.remove(certificatePath(id));
  host.write(keyPath(id), "old", 0644);
  host.write(kScript, "old", 0755);
  host.expectStart(found);
  EXPECT_EQ(host.certID(), id);
  EXPECT_EQ(host.mode(keyPath(id)), 0600U);
  EXPECT_EQ(host.mode(kScript), 0700U);
  EXPECT_NE(host.read(kScript), script);
  EXPECT_TRUE(host.keyFits(keyPath(id), certificatePath(id)));

  host.remove(keyPath(id));
  host.makeLink(keyPath(id), "/tmp/elsewhere");
  host.expectStart(found);
  EXPECT_EQ(host.linkTarget(keyPath(id)), "");
  EXPECT_FALSE(host.exists("/tmp/elsewhere"));
}

TEST(TLS, EvaluatesTrustLikeATLSClient) {
  struct Case {
    const char* why;
    std::string script;
    bool trusted;
    std::string name = kName;
  };
  const std::string good = "DNS:" + kName;
  const std::vector<Case> cases{
      {"expired", issue("ca", kName, "root", good, "-days 0") + trustRoot(), false},
      {"another host", issue("ca", kName, "root", "DNS:x.example") + trustRoot(), false},
      {"no server certificate",
       issue("ca", kName, "root", good) +
           "sed -i s/serverAuth/clientAuth/ ca.ext; openssl x509 -req -in ca.csr -CA root.pem "
           "-CAkey root.key -extfile ca.ext -out ca.pem 2>/dev/null\n" +
           trustRoot(),
       false},
      {"intermediate missing", issue("ca", kName, "middle", good) + trustRoot(), false},
      {"intermediate in the keychain",
       issue("ca", kName, "middle", good) + trustRoot() + "cat middle.pem >> ca.pem\n", true},
      {"intermediate among the authorities",
       issue("ca", kName, "middle", good) + trustRoot() +
           "cat middle.pem >> /usr/lib/ssl/cert.pem\n",
       true},
      {"authority that is not for servers",
       issue("ca", kName, "root", good) +
           "openssl x509 -in root.pem -addreject serverAuth -out /usr/lib/ssl/cert.pem\n",
       false},
      {"authority in the keychain or the environment is no anchor",
       issue("ca", kName, "root", good) + "cat root.pem >> ca.pem\n", false},
      {"wild card", issue("ca", kName, "root", "DNS:*.example.org") + trustRoot(), true},
      {"address", issue("ca", "192.0.2.7", "root", "IP:192.0.2.7") + trustRoot(), true,
       "192.0.2.7"},
      {"another address", issue("ca", "192.0.2.7", "root", "IP:192.0.2.8") + trustRoot(), false,
       "192.0.2.7"},
      {"address as a name", issue("ca", "192.0.2.7", "root", "DNS:192.0.2.7") + trustRoot(), false,
       "192.0.2.7"},
      {"address in another spelling", issue("ca", "127.2", "root", "IP:127.0.0.2") + trustRoot(),
       true, "127.2"},
      {"address in another spelling as a name",
       issue("ca", "127.2", "root", "DNS:127.2") + trustRoot(), false, "127.2"},
      {"address in brackets", issue("ca", "[2001:db8::7]", "root", "IP:2001:db8::7") + trustRoot(),
       true, "[2001:db8::7]"},
      {"no name", issue("ca", ".example.org", "root", good) + trustRoot(), false, ".example.org"},
      {"anchor in the folder",
       issue("ca", kName, "root", good) +
           "mkdir /usr/lib/ssl/certs; cp root.pem /usr/lib/ssl/certs/$(openssl x509 -hash -noout "
           "-in root.pem).0\n",
       true},
  };
  for (const Case& tried : cases) {
    TLSHost host(tried.name);
    host.import(tried.script, {"ca"}, tried.name);
    host.environment.emplace_back("SSL_CERT_FILE=/pki/root.pem");
    const std::string output = host.tesselctl({"start"}).output;
    EXPECT_PRED2(contains, output,
                 tried.trusted ? "Using identity with trusted cert\n"
                               : "Using identity with non-trusted but non-self-signed "
                                 "cert\n")
        << tried.why;
  }
}

TEST(TLS, SelfSignedIsWhatItsOwnKeySigned) {
  // An authority key identifier and a key usage that say otherwise change nothing.
  TLSHost host;
  host.import("openssl req -x509 -newkey rsa:2048 -nodes -keyout own.key -subj /CN=" + kName +
                  " -addext keyUsage=critical,digitalSignature"
                  " -addext authorityKeyIdentifier=none -addext subjectKeyIdentifier=none"
                  " -out first.pem 2>/dev/null\n"
                  "printf 'keyUsage=digitalSignature\\nauthorityKeyIdentifier=issuer:always\\n"
                  "subjectAltName=DNS:" +
                  kName +
                  "\\n' > own.ext\n"
                  "openssl req -new -key own.key -subj /CN=" +
                  kName +
                  " -out own.csr\n"
                  "openssl x509 -req -in own.csr -CA first.pem -CAkey own.key -set_serial 77"
                  " -extfile own.ext -out own.pem 2>/dev/null\n",
              {"own"});
  EXPECT_PRED2(contains, host.tesselctl({"start"}).output, "Found self-signed identity");
}

TEST(TLS, PrefersTrustedThenIssuedThenSelfSignedAndExportsTheLastExamined) {
  TLSHost host;
  const std::string names = "DNS:" + kName;
  const std::string found = " identity in keychain; commonName = " + kName + "\n";
  host.import(issue("own1", kName, "self", names) + issue("ca1", kName, "root", names) +
                  issue("ca2", kName, "root", names) +
                  issue("alien", kName, "root", "DNS:other.example.org") +
                  issue("own2", kName, "self", names) +
                  issue("other", "DAV.example.org", "root", names) + trustRoot(),
              {"own1", "ca1", "ca2", "alien", "own2", "other"});
  const std::string chosen = kName + "." + host.fingerprint("/pki/ca2.pem");
  host.expectStart("Found self-signed" + found + "Found trusted" + found + "Found trusted" + found +
                   "Found non-self-signed but non-trusted" + found + "Found self-signed" + found +
                   "Using identity with trusted cert\n" + exported(chosen));
  EXPECT_EQ(host.certID(), chosen);
  // Another common name is passed over in silence, but still lends its key and certificate.
  EXPECT_EQ(host.fingerprint(certificatePath(chosen)), host.fingerprint("/pki/other.pem"));
  EXPECT_TRUE(host.keyFits(keyPath(chosen), "/pki/other.pem"));

  host.setEnvironment("");
  host.remove("/usr/lib/ssl/cert.pem");
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  EXPECT_EQ(host.certID(), kName + "." + host.fingerprint("/pki/alien.pem"));
}

TEST(TLS, AnIdentityThatCannotBeExportedCountsAsNone) {
  TLSHost host;
  ASSERT_EQ(host.tesselctl({"start"}).status, 0);
  const std::string first = host.certID();
  host.remove(keyPath(first));
  host.makeFolder(keyPath(first) + "/in the way");
  host.remove(certificatePath(first));
  const std::string output = host.merged("start; echo $?");
  const std::string second = host.certID();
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

TEST(TLS, AnUnusableKeychainEndsTheStart) {
  const TLSHost host;
  host.setEnvironment("<key>old</key><string>whole</string>");
  const std::string old = host.read("/etc/apache2/env.plist");
  host.remove("/Library/Keychains");
  const Outcome outcome = host.tesselctl({"start"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "Need to export certs...\n" + notFound(kName) + "Using configured server name " +
                kName + ".\nSSL required, and identity certificate not found for server name " +
                kName + "; creating one.\n");
  const std::string opening =
      red("SecKeychainOpen error: the folder /Library/Keychains is missing") + "\n";
  EXPECT_EQ(outcome.errors, opening + opening + red("Failed to create identity for " + kName) +
                                "\n" + red("Cannot start in SSL mode due to certificate problem") +
                                "\n");
  EXPECT_EQ(host.read("/etc/apache2/env.plist"), old);
  EXPECT_EQ(host.tesselctl({"status"}).output, "enabled\n");
  EXPECT_EQ(host.calls(), "");
}

TEST(TLS, CarriesOddNamesThroughAndRefusesWhatNoCertificateCanHold) {
  for (const std::string& name : {std::string(64, 'a'), std::string("a b'c\"d%s"),
                                  std::string("two\nlines"), std::string(",DNS:evil.example,")}) {
    const TLSHost host(name);
    EXPECT_EQ(host.tesselctl({"start"}).errors, "") << name;
    EXPECT_TRUE(host.certID().starts_with(name + ".")) << host.certID();
    EXPECT_EQ(host.tesselctl({"start"}).output,
              "Using existing certificate at " + certificatePath(host.certID()) + "\n");
  }
  // A name with a slash is a path into a folder that is not there: made, but not exported.
  for (const auto& [name, status, message] : std::vector<std::tuple<std::string, int, std::string>>{
           {"a/b", 0, "Failed to create exported key file at /etc/tessel/a/b."},
           {std::string(65, 'a'), 1, "createSelfSignedCertificateWithPublicKey error: "},
           {"d\u00e4v.example.org", 1, "createSelfSignedCertificateWithPublicKey error: "}}) {
    const TLSHost host(name);
    const Outcome outcome = host.tesselctl({"start"});
    EXPECT_EQ(outcome.status, status) << name;
    EXPECT_TRUE(outcome.errors.starts_with("\033[31mError: " + message)) << outcome.errors;
    EXPECT_EQ(contains(host.keychain({"list"}).output, "identity"), status == 0) << name;
    EXPECT_EQ(host.apacheLoaded(), status == 0) << name;
  }
}

TEST(TLS, AKeyWithoutATraditionalFormCannotBeExported) {
  TLSHost host;
  host.import(issue("ca", kName, "root", "DNS:" + kName), {"ca"});
  // No import takes such a key any more.
  ASSERT_EQ(host.shell("cd /pki; openssl genpkey -algorithm ed25519 -out ed.key\n"
                       "openssl req -x509 -key ed.key -subj /CN=" +
                       kName +
                       " -outform DER -out ed.der\n"
                       "openssl pkcs8 -topk8 -nocrypt -in ed.key -outform DER -out key.der\n"
                       "openssl pkey -in ed.key -pubout -outform DER |"
                       " openssl dgst -sha256 -binary > digest\n"
                       "HOME=/ sqlite3 " +
                       kKeychain +
                       " \"UPDATE item SET public_key_digest = readfile('digest'), der = readfile("
                       "CASE class WHEN 'certificate' THEN 'ed.der' ELSE 'key.der' END)\"")
                .status,
            0);
  const Outcome outcome = host.tesselctl({"start"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.errors.starts_with("\033[31mError: SecKeychainItemExport failed: "))
      << outcome.errors;
  EXPECT_PRED2(contains, outcome.output, "is not exportable\n");
}

}  // namespace
