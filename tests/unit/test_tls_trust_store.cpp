/* When the "tls" transport reads the trust store, and what it decides once
 * it has: a certificate the user pinned is taken without the store, while a
 * changed one, an unpinned one signed by a trusted authority, one signed for
 * another host and a self-signed one each still get the store's verdict,
 * connection after connection in one process, whether the store was first
 * read after a handshake or beside one. The authorities are a test CA of
 * our own, given in place of the system's store. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "platform.h"
#include "platform_tls.h"
#include "prxyclnt.h"

namespace {

std::string tmpdir;

// The command goes through the shell, so redirections inside it work, and only exit status 0
// counts as success.
bool sh(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

// Trailing newlines and spaces are stripped so that a fingerprint ends in its last hex digit and
// make_cert can pair the digits up.
std::string output_of(const std::string &command)
{
    std::string out = command_output(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// cert and key are file paths. pin stays empty when certtool failed, which is how SetUp learns
// that a certificate is missing.
struct Cert {
    std::string cert, key, pin; /* pin: the SHA-256 in the client's spelling */
};

/* A server certificate for the template's names, signed by the test CA, or
 * by itself when ca is false. */
Cert make_cert(const std::string &name, const std::string &names, bool ca)
{
    // The name is the stem of the files, so "self" gives self.tmpl, self.key and self.crt in
    // tmpdir. Two certificates need different names or the second overwrites the first.
    const std::string base = tmpdir + "/" + name;
    Cert c{base + ".crt", base + ".key", ""};
    if (FILE *f = fopen((base + ".tmpl").c_str(), "w")) {
        fputs((names + "expiration_days = 2\ntls_www_server\nsigning_key\n").c_str(), f);
        fclose(f);
    }
    // Signing by the CA loads ca.crt and ca.key, so make_ca must have succeeded first.
    const std::string signer = ca ? " --generate-certificate --load-ca-certificate " + tmpdir +
                                        "/ca.crt --load-ca-privkey " + tmpdir + "/ca.key"
                                  : " --generate-self-signed";
    // The key comes first because the certificate is generated from it. On failure the early
    // return leaves the pin empty.
    if (!sh("certtool --generate-privkey --key-type=ecdsa --outfile " + c.key + " 2>/dev/null") ||
        !sh("certtool" + signer + " --load-privkey " + c.key + " --template " + base + ".tmpl --outfile " +
            c.cert + " >/dev/null 2>&1"))
        return c;
    const std::string hex =
        output_of("certtool --fingerprint --hash=sha256 --infile " + c.cert + " 2>/dev/null");
    // A colon goes before every even index but the first, and letters become upper case: "a1b2c3"
    // gives "A1:B2:C3". The cast keeps toupper away from negative values, for which it is
    // undefined.
    for (size_t i = 0; i < hex.size(); i++)
        c.pin +=
            (i && i % 2 == 0 ? ":" : "") + std::string(1, char(toupper(static_cast<unsigned char>(hex[i]))));
    return c;
}

bool make_ca()
{
    const std::string base = tmpdir + "/ca";
    if (FILE *f = fopen((base + ".tmpl").c_str(), "w")) {
        fputs("cn = \"Delver test authority\"\nca\ncert_signing_key\nexpiration_days = 2\n", f);
        fclose(f);
    }
    return sh("certtool --generate-privkey --key-type=ecdsa --outfile " + base + ".key 2>/dev/null") &&
           sh("certtool --generate-self-signed --load-privkey " + base + ".key --template " + base +
              ".tmpl --outfile " + base + ".crt >/dev/null 2>&1");
}

const char kHello[] = "DhExt game \"Far\" standard \"1.0\" version \"2\" protocols \"2\"\n";

/* One TLS connection on 127.0.0.1 with the certificate: our announcement,
 * then the client's line read back ("" when it went away without one). */
struct Peer {
    // port stays 0 when the socket could not be bound or listened on, and connect_in_turn checks
    // for that. heard and error are written by the thread, so read them only after joining it.
    int listener = -1, port = 0;
    std::string heard, error;
    std::thread thread;

    // The socket listens before the constructor returns, so a client may connect at once, even if
    // the thread has not yet reached accept. Binding to port 0 lets the kernel choose a free port,
    // which getsockname then reports.
    explicit Peer(const Cert &cert)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), len) < 0 || listen(listener, 1) < 0)
            return;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        // The thread gets its own copy of the certificate's paths but points back at this object,
        // which therefore has to stay in place until the join.
        thread = std::thread([this, cert] { serve(cert); });
    }
    ~Peer()
    {
        // Join before closing, since serve polls and accepts on the listener. After a failed bind
        // there is no thread to join.
        if (thread.joinable())
            thread.join();
        close(listener);
    }
    void serve(const Cert &cert)
    {
        int code = 0;
        plat_tls_server *creds = plat_tls_server_load(cert.cert.c_str(), cert.key.c_str(), &code);
        pollfd p{listener, POLLIN, 0};
        // The 20 second limit lets the thread end, and the join with it, when the client never
        // connects.
        if (!creds || poll(&p, 1, 20000) <= 0) {
            error = creds ? "no client came" : plat_tls_error_text(code);
            plat_tls_server_free(creds);
            return;
        }
        int s = accept(listener, nullptr, nullptr);
        if (plat_tls *tls = plat_tls_accept(creds, s, 10000, &code)) {
            // sizeof counts the terminating zero, which must not be sent.
            plat_tls_write(tls, const_cast<char *>(kHello), sizeof kHello - 1);
            char c;
            // Reads byte by byte up to the newline, which is not kept. A connection that ends
            // early leaves whatever had arrived, possibly nothing.
            while (plat_tls_read(tls, &c, 1) == 1 && c != '\n')
                heard += c;
            plat_tls_bye(tls);
            plat_tls_free(tls);
        }
        close(s);
        plat_tls_server_free(creds);
    }
};

// errors and offers are filled by the handlers that run_in_a_fresh_process installs, and emptied
// before each connection so that a step sees only its own.
std::vector<std::string> errors;
struct Offer {
    std::string fingerprint;
    unsigned problems;
};
std::vector<Offer> offers;

// Gives "" both when the key cannot be opened and when it has no value for this address. The bytes
// are copied out before the key is closed.
std::string pinned(const std::string &where)
{
    std::string out;
    if (plat_key *key = plat_key_open(PROXY_CLNT_KNOWN_HOSTS_KEY, 0)) {
        const char *data;
        size_t len;
        if (plat_key_get_value(key, where.data(), where.size(), &data, &len))
            out.assign(data, len);
        plat_key_close(key);
    }
    return out;
}

// The whole key is deleted first, so at most one pin exists at a time and none survives from an
// earlier step. An empty fingerprint leaves nothing pinned.
void pin(const std::string &where, const std::string &fingerprint)
{
    plat_key_delete(PROXY_CLNT_KNOWN_HOSTS_KEY);
    if (fingerprint.empty())
        return;
    plat_key *key = plat_key_open(PROXY_CLNT_KNOWN_HOSTS_KEY, PLAT_KEY_CREATE);
    ASSERT_NE(key, nullptr);
    plat_key_set_value(key, where.data(), where.size(), fingerprint.data(), fingerprint.size());
    ASSERT_EQ(plat_key_close(key), 0);
}

// TAKEN connects without asking and OFFERED connects after the certificate handler accepted, which
// stores the new pin. WARNED makes proxy_connect return 1, and the old pin stays.
enum Outcome { TAKEN, OFFERED, WARNED };

// A null pinned_before means no pin. store_read_after describes the process so far, not this step
// alone: once a step has it true, the later ones do too.
struct Step {
    const char *what;
    const Cert *served, *pinned_before;
    Outcome outcome;
    unsigned problems; /* of the offer */
    bool store_read_after;
};

/* The steps in order, in this process. */
void connect_in_turn(const std::vector<Step> &steps)
{
    // The steps count on starting with the store unread, which is why each list runs in its own
    // process.
    ASSERT_FALSE(plat_tls_trust_read());
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        Peer peer(*step.served);
        ASSERT_GT(peer.port, 0);
        // The port differs from peer to peer and is part of the pinned address, so the pin can be
        // set only once the peer exists.
        const std::string where = "127.0.0.1:" + std::to_string(peer.port);
        pin(where, step.pinned_before ? step.pinned_before->pin : "");
        errors.clear();
        offers.clear();
        const int result = proxy_connect("tls", where.c_str(), nullptr, nullptr);
        // The peer hangs up after one line, so starting the services is expected to fail even on a
        // connection that was taken.
        if (result == 0) {
            EXPECT_LT(proxy_start_client_services(), 0);
        }
        // The join makes heard and error complete before they are compared.
        peer.thread.join();
        EXPECT_EQ(result, step.outcome == WARNED ? 1 : 0) << (errors.empty() ? peer.error : errors[0]);
        EXPECT_EQ(peer.heard.empty(), step.outcome == WARNED) << "the acknowledgement crosses when taken";
        if (step.outcome == OFFERED) {
            ASSERT_EQ(offers.size(), 1u);
            EXPECT_EQ(offers[0].fingerprint, step.served->pin);
            EXPECT_EQ(offers[0].problems, step.problems);
            EXPECT_EQ(pinned(where), step.served->pin);
        } else {
            EXPECT_TRUE(offers.empty()) << "offered with problems " << offers[0].problems;
            EXPECT_EQ(pinned(where), step.pinned_before ? step.pinned_before->pin : "");
        }
        // Only the first error is searched for the warning text, so a warning preceded by another
        // message would not count.
        const bool warned = !errors.empty() && errors[0].find("警告") != std::string::npos;
        EXPECT_EQ(warned, step.outcome == WARNED) << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(bool(plat_tls_trust_read()), step.store_read_after);
    }
}

class TlsTrustStore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char scratch[] = "/tmp/delver-trust-XXXXXX";
        if (!mkdtemp(scratch))
            return;
        tmpdir = scratch;
        // Set before any fork, so each child inherits a configuration directory that is removed
        // along with the scratch one.
        setenv("XDG_CONFIG_HOME", (tmpdir + "/config").c_str(), 1);
        if (!make_ca())
            return;
        const std::string here = "cn = \"localhost\"\nip_address = \"127.0.0.1\"\n";
        // self and other_self carry the same names and differ in their keys, so only the
        // fingerprint tells them apart.
        self = make_cert("self", here, false);
        other_self = make_cert("other-self", here, false);
        signed_here = make_cert("signed", here, true);
        // The test CA signs this one too, so the host name is the only problem left to report.
        signed_elsewhere = make_cert("elsewhere", "cn = \"elsewhere.example\"\n", true);
    }
    static void TearDownTestSuite() { sh("rm -rf " + tmpdir); }
    void SetUp() override
    {
        for (const Cert *c : {&self, &other_self, &signed_here, &signed_elsewhere})
            ASSERT_FALSE(c->pin.empty()) << "certtool made no certificate " << c->cert;
    }
    /* The steps in a child process of their own, as in a fresh client: its
     * failures are printed there, its status says whether there were any. */
    static void run_in_a_fresh_process(const std::vector<Step> &steps)
    {
        // Output still buffered at the fork would be copied into the child and printed twice.
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            plat_tls_set_trust_file((tmpdir + "/ca.crt").c_str());
            proxy_clnt_set_errhandler([](const char *text) { errors.emplace_back(text); });
            dhext_set_errhandler([](int, const char *) {});
            // Returning 1 accepts the certificate, so an OFFERED step goes on to connect and pin
            // it.
            proxy_clnt_set_certhandler([](const char *, const char *fingerprint, unsigned problems) {
                offers.push_back({fingerprint, problems});
                return 1;
            });
            connect_in_turn(steps);
            std::fflush(stdout);
            // _exit keeps the child from running the remaining tests or exit handlers. It does not
            // flush stdio either, hence the flush just before.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal fails here as well. The status is the raw one from waitpid,
        // so an exit code of 1 shows as 256.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the steps failed (above), status " << status;
    }
    static Cert self, other_self, signed_here, signed_elsewhere;
};

Cert TlsTrustStore::self, TlsTrustStore::other_self, TlsTrustStore::signed_here,
    TlsTrustStore::signed_elsewhere;

} // namespace

TEST_F(TlsTrustStore, IsNotReadForThePinnedCertificateAndGivesEveryOtherConnectionAfterItsVerdict)
{
    // The order matters: the first two steps must leave the store unread, and the third, whose
    // fingerprint does not match the pin, is the first to need it. In the fourth the authority's
    // signature is enough, yet the pin stays that of self.
    run_in_a_fresh_process({
        {"the pinned certificate", &self, &self, TAKEN, 0, false},
        {"the pinned certificate again", &self, &self, TAKEN, 0, false},
        {"another self-signed one where one is pinned", &other_self, &self, WARNED, 0, true},
        {"an authority's one where another is pinned", &signed_here, &self, TAKEN, 0, true},
        {"an authority's one, not pinned", &signed_here, nullptr, TAKEN, 0, true},
        {"an authority's one for another host", &signed_elsewhere, nullptr, OFFERED, PLAT_TLS_OTHER_HOST,
         true},
        {"a self-signed one, not pinned", &self, nullptr, OFFERED, PLAT_TLS_UNKNOWN_ISSUER, true},
        {"the pinned certificate after the store was read", &self, &self, TAKEN, 0, true},
        {"another self-signed one after the store was read", &other_self, &self, WARNED, 0, true},
    });
}

TEST_F(TlsTrustStore, ReadBesideTheHandshakeOfAnUnpinnedCertificateGivesItsVerdict)
{
    // With nothing pinned, the very first connection already needs the store, so even the pinned
    // certificate later finds it read.
    run_in_a_fresh_process({
        {"an authority's one, not pinned", &signed_here, nullptr, TAKEN, 0, true},
        {"an authority's one for another host", &signed_elsewhere, nullptr, OFFERED, PLAT_TLS_OTHER_HOST,
         true},
        {"a self-signed one, not pinned", &self, nullptr, OFFERED, PLAT_TLS_UNKNOWN_ISSUER, true},
        {"the pinned certificate", &self, &self, TAKEN, 0, true},
        {"another self-signed one where one is pinned", &other_self, &self, WARNED, 0, true},
    });
}
