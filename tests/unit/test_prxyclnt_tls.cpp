/* The "tls" transport and the address forms of both remote schemes, over
 * real loopback sockets: a certificate made here with certtool, trusted on
 * first use and pinned, a changed one refused, one outside its validity
 * never trusted, a server that does not speak TLS reported in time, and
 * IPv6 literals in brackets. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "platform.h"
#include "platform_tls.h"
#include "prxyclnt.h"

namespace {

// Filled by the two handlers below and emptied in SetUp; tests that connect more than once empty
// it again in between.
std::vector<std::string> errors;
void record_error(const char *text)
{
    errors.emplace_back(text);
}
void record_dhext_error(int, const char *text)
{
    errors.emplace_back(std::string("engine: ") + text);
}

// One call of the certificate handler. The texts are copied into strings, so they stay valid after
// the handler has returned; problems is a set of PROXY_CLNT_CERT_ bits.
struct Offer {
    std::string hostport, fingerprint;
    unsigned problems;
};
std::vector<Offer> offers;
// The answer record_offer gives to each offer: nonzero accepts the certificate, 0 declines it.
int accept_offers;
int record_offer(const char *hostport, const char *fingerprint, unsigned problems)
{
    offers.push_back({hostport, fingerprint, problems});
    return accept_offers;
}

std::string tmpdir;

/* A self-signed certificate for localhost, 127.0.0.1 and ::1: its PEM
 * files, and its SHA-256 as certtool prints it (lower-case hex). */
struct Cert {
    std::string cert, key, sha256;
};

// Writes a template, then runs certtool three times in a fixed order: the key, the certificate
// signed with it, the fingerprint of that certificate. Errors of certtool are not shown; they
// leave sha256 empty, which is what the tests check. validity is put into the template as it
// stands, so it has to be whole lines, each with its newline.
Cert make_cert(const std::string &name, const std::string &validity = "expiration_days = 2\n")
{
    Cert c{tmpdir + "/" + name + ".crt", tmpdir + "/" + name + ".key", ""};
    const std::string tmpl = tmpdir + "/" + name + ".tmpl";
    if (FILE *f = fopen(tmpl.c_str(), "w")) {
        fputs(("cn = \"localhost\"\ndns_name = \"localhost\"\nip_address = \"127.0.0.1\"\n"
               "ip_address = \"::1\"\n" +
               validity + "tls_www_server\nsigning_key\n")
                  .c_str(),
              f);
        fclose(f);
    }
    command_output("certtool --generate-privkey --key-type=ecdsa --outfile " + c.key + " 2>/dev/null");
    command_output("certtool --generate-self-signed --load-privkey " + c.key + " --template " + tmpl +
                   " --outfile " + c.cert + " >/dev/null 2>&1");
    c.sha256 = command_output("certtool --fingerprint --hash=sha256 --infile " + c.cert + " 2>/dev/null");
    // The output ends in a newline, which would spoil each comparison with a fingerprint.
    while (!c.sha256.empty() && (c.sha256.back() == '\n' || c.sha256.back() == ' '))
        c.sha256.pop_back();
    return c;
}

/* certtool's spelling in ours. */
std::string colon_hex(const std::string &sha256)
{
    std::string out;
    // Puts a colon before each even position but the first: "ab12cd" becomes "AB:12:CD". This is
    // the form in which the client stores a pin, so a test can write one itself.
    for (size_t i = 0; i < sha256.size(); i++)
        out += (i && i % 2 == 0 ? ":" : "") +
               std::string(1, char(toupper(static_cast<unsigned char>(sha256[i]))));
    return out;
}

/* Ours, in certtool's spelling. */
std::string plain_hex(std::string fingerprint)
{
    std::string out;
    for (char ch : fingerprint)
        if (ch != ':')
            out += char(tolower(static_cast<unsigned char>(ch)));
    return out;
}

// The directory entries "." and ".." and the descriptor of opendir are counted too, so only two
// results of this function can be compared with each other.
int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

/* A listening socket on a loopback address of the family; -1 if the
 * machine has none. */
int listen_loopback(int family, int *port)
{
    int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    /* So that a second server may take the port while the first one's
     * connections wind down. */
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Large enough for either family, and zeroed, so the port is 0 and bind chooses a free one.
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof *a6;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a4;
    }
    // On a machine without ::1 the bind fails, and the caller learns it from -1 with no descriptor
    // left open.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), len) < 0 || listen(s, 4) < 0) {
        close(s);
        return -1;
    }
    // Asks for the port that bind chose. It sits in a different structure for each family, and
    // ntohs turns it into a plain number.
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    return s;
}

const char kHello[] = "DhExt game \"Far\" standard \"1.0\" version \"2\" protocols \"2\"\n";

/* One peer connection: announce, read the acknowledgement line back, over
 * TLS when a certificate is given. */
struct Peer {
    // port is known as soon as the constructor returns, so a test can build its address at once.
    // heard and tls_error are written by the serving thread without a lock; join it before relying
    // on them.
    int listener = -1, port = 0;
    std::vector<std::string> heard;
    std::string tls_error;
    std::thread thread;

    // Listens first and starts the thread afterwards, so a client may connect immediately. Without
    // a listener no thread is started, which is why tests check listener first. The certificate is
    // kept as a pointer and must outlive the thread.
    Peer(int family, const Cert *cert, int connections)
    {
        listener = listen_loopback(family, &port);
        if (listener < 0)
            return;
        thread = std::thread([this, cert, connections] { serve(cert, connections); });
    }
    // Joins before closing, because the thread still polls and accepts on this descriptor.
    ~Peer()
    {
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
    // Takes one connection after another, so a client has to end its first session before the
    // second is answered. With a null cert creds stays null and the same steps run over the bare
    // socket.
    void serve(const Cert *cert, int connections)
    {
        plat_tls_server *creds = nullptr;
        int error = 0;
        if (cert && !(creds = plat_tls_server_load(cert->cert.c_str(), cert->key.c_str(), &error))) {
            tls_error = plat_tls_error_text(error);
            return;
        }
        for (int i = 0; i < connections; i++) {
            // Waits 20 seconds at most for a client, so a test in which none comes still gets
            // through the join in the destructor.
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                break;
            int s = accept(listener, nullptr, nullptr);
            plat_tls *tls = nullptr;
            // A failed handshake uses up one of the connections and adds nothing to heard. An
            // empty string in heard therefore means something else: the handshake was completed,
            // but the client sent no line.
            if (creds && !(tls = plat_tls_accept(creds, s, 10000, &error))) {
                tls_error = plat_tls_error_text(error);
                close(s);
                continue;
            }
            put(s, tls, kHello, sizeof kHello - 1);
            std::string line;
            char c;
            // Ends at the newline, which is not stored, or when the client hangs up.
            while (get(s, tls, &c) && c != '\n')
                line += c;
            heard.push_back(line);
            if (tls) {
                // The farewell needs the TLS session and the session needs the socket, hence the
                // order bye, free, close.
                plat_tls_bye(tls);
                plat_tls_free(tls);
            }
            close(s);
        }
        plat_tls_server_free(creds);
    }
    // MSG_NOSIGNAL matters when the client has already gone: a plain send would raise SIGPIPE and
    // end the whole test program.
    static void put(int s, plat_tls *tls, const char *text, unsigned n)
    {
        if (tls)
            plat_tls_write(tls, const_cast<char *>(text), n);
        else
            send(s, text, n, MSG_NOSIGNAL);
    }
    static bool get(int s, plat_tls *tls, char *c)
    {
        return tls ? plat_tls_read(tls, c, 1) == 1 : recv(s, c, 1, 0) == 1;
    }
};

// The acknowledgement without its newline, as serve stores it.
const std::string kAck = "Ack windowtype \"gtk\" protocol \"2\"";

// The two certificates are made once and shared by the tests, which must not change them. Pins,
// handlers, flags and recorded calls are reset before each test.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name into the array, so it cannot be a string constant.
        char tmpl[] = "/tmp/delver-tls-XXXXXX";
        tmpdir = mkdtemp(tmpl);
        /* Read once by GLib: set before anything asks for it. */
        setenv("XDG_CONFIG_HOME", (tmpdir + "/config").c_str(), 1);
        first = make_cert("first");
        second = make_cert("second");
    }
    static void TearDownTestSuite() { command_output("rm -rf " + tmpdir); }
    void SetUp() override
    {
        // Certificates that could not be made show up here, in each test, instead of as a puzzling
        // TLS error later.
        ASSERT_FALSE(first.sha256.empty()) << "certtool made no certificate";
        ASSERT_NE(first.sha256, second.sha256);
        errors.clear();
        offers.clear();
        accept_offers = 1;
        // Forgets all pins, so each test begins with a server the client does not know.
        plat_key_delete(PROXY_CLNT_KNOWN_HOSTS_KEY);
        proxy_clnt_set_errhandler(record_error);
        proxy_clnt_set_certhandler(record_offer);
        dhext_set_errhandler(record_dhext_error);
        proxy_clnt_set_authhandler(nullptr);
        win_proxy_clnt_set_flags(~0UL, 0);
    }
    // Opens the key without PLAT_KEY_CREATE, so looking for a pin does not create the store. A
    // missing store and a missing entry both give an empty string.
    static std::string pinned(const std::string &hostport)
    {
        std::string out;
        if (plat_key *key = plat_key_open(PROXY_CLNT_KNOWN_HOSTS_KEY, 0)) {
            const char *data;
            size_t len;
            if (plat_key_get_value(key, hostport.data(), hostport.size(), &data, &len))
                out.assign(data, len);
            plat_key_close(key);
        }
        return out;
    }
    static void serve_to_the_end() { EXPECT_LT(proxy_start_client_services(), 0); }
    static Cert first, second;
};

Cert Tls::first, Tls::second;

} // namespace

TEST_F(Tls, AnUnknownCertificateIsOfferedOncePinnedAndThenAcceptedSilently)
{
    // Two connections, one for each proxy_connect below. With only one the second attempt would
    // find nobody to answer.
    Peer peer(AF_INET, &first, 2);
    ASSERT_GE(peer.listener, 0);
    const std::string where = "127.0.0.1:" + std::to_string(peer.port);

    ASSERT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 0)
        << (errors.empty() ? peer.tls_error : errors[0]);
    // The first session has to end here; the server takes the next connection only after it has
    // closed this one.
    serve_to_the_end();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].hostport, where);
    EXPECT_EQ(plain_hex(offers[0].fingerprint), first.sha256);
    // 32 bytes make 64 digits, and 31 colons stand between the pairs: 64 + 31 = 95.
    EXPECT_EQ(offers[0].fingerprint.size(), 95u) << "32 hex pairs with colons";
    EXPECT_EQ(pinned(where), offers[0].fingerprint);

    ASSERT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 0);
    serve_to_the_end();
    // offers was not emptied since the first connection, so a count still at 1 means that the
    // second asked nothing.
    EXPECT_EQ(offers.size(), 1u) << "the pinned certificate is not offered again";
    // heard may be read only after the join. The destructor then finds the thread no longer
    // joinable and does not wait again.
    peer.thread.join();
    EXPECT_EQ(peer.heard, (std::vector<std::string>{kAck, kAck}));
    /* The peer hanging up after the handshake is all the session reports. */
    EXPECT_EQ(errors, std::vector<std::string>(2, "engine: Read from proxy interface failed"));
    EXPECT_STREQ(win_proxy_clnt_gettag("game"), "Far");
}

TEST_F(Tls, ACertificateTheUserDeclinesEndsTheAttemptAndIsNotPinned)
{
    Peer peer(AF_INET, &first, 1);
    ASSERT_GE(peer.listener, 0);
    const std::string where = "localhost:" + std::to_string(peer.port);
    accept_offers = 0;
    const int fds = open_fds();
    EXPECT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 1);
    // The server's end of the connection is a descriptor of this same process, so the thread must
    // have closed it before the count is compared.
    peer.thread.join();
    EXPECT_EQ(open_fds(), fds);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].hostport, where);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("証明書が信頼されなかったため"), std::string::npos) << errors[0];
    EXPECT_EQ(pinned(where), "");
    // One empty entry: the TLS handshake succeeded and the announcement was sent, but the client
    // left without answering it.
    EXPECT_EQ(peer.heard, std::vector<std::string>{""}) << "no acknowledgement crossed";
}

TEST_F(Tls, AChangedCertificateIsRefusedWithAWarningAndThePinKept)
{
    // Outlives the block below, at whose end the first server is joined and closed. The port must
    // be free before the second server can bind it.
    int port;
    {
        Peer peer(AF_INET, &first, 1);
        ASSERT_GE(peer.listener, 0);
        port = peer.port;
        const std::string where = "127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 0);
        serve_to_the_end();
    }
    // The same text as in the block above. Pins are filed under host and port as they were typed,
    // so another spelling would be an unknown server and not a changed one.
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string pin = pinned(where);
    ASSERT_EQ(plain_hex(pin), first.sha256);

    /* Another server on the same port, with another certificate. */
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // Between the two servers another program may take the port. That says nothing about the
    // client, so the test is skipped and not failed.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(s, 2) < 0) {
        close(s);
        GTEST_SKIP() << "the port was taken in the meantime";
    }
    // Built for zero connections, so its thread has nothing to serve and does not touch the
    // listener, which can then be replaced by s. From there on the destructor is what closes s.
    Peer impostor(AF_INET, nullptr, 0);
    close(impostor.listener);
    impostor.listener = s;
    impostor.port = port;
    std::thread serving([&] { impostor.serve(&second, 1); });
    // The first connection was offered and accepted, so its entry has to go before the check that
    // nothing is offered now.
    offers.clear();
    errors.clear();
    EXPECT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 1);
    serving.join();
    EXPECT_TRUE(offers.empty()) << "a changed certificate is never offered for acceptance";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("警告"), std::string::npos) << errors[0];
    // The message breaks the fingerprint in the middle: 16 pairs and 15 colons are 47 characters,
    // the colon at index 47 gives way to the newline, and the rest starts at 48.
    EXPECT_NE(errors[0].find(pin.substr(0, 47) + "\n" + pin.substr(48)), std::string::npos)
        << "the known fingerprint is shown";
    EXPECT_EQ(pinned(where), pin);
    EXPECT_EQ(impostor.heard, std::vector<std::string>{""}) << "no acknowledgement crossed";
}

TEST_F(Tls, ACertificateOutsideItsValidityIsNeverTrustedEvenAcceptedOrPinned)
{
    // These lines take the place of the default of two days, so the whole period lies in the past
    // for one certificate and in the future for the other.
    const Cert expired = make_cert(
        "expired", "activation_date = \"2001-01-01 00:00:00\"\nexpiration_date = \"2002-01-01 00:00:00\"\n");
    const Cert early = make_cert(
        "early", "activation_date = \"2090-01-01 00:00:00\"\nexpiration_date = \"2091-01-01 00:00:00\"\n");
    const struct {
        const char *what;
        const Cert *cert;
        unsigned problem;
        bool pinned_before;
    } cases[] = {
        {"expired", &expired, PROXY_CLNT_CERT_EXPIRED, false},
        {"expired since it was pinned", &expired, PROXY_CLNT_CERT_EXPIRED, true},
        {"not yet valid", &early, PROXY_CLNT_CERT_NOT_YET_VALID, false},
        {"not yet valid, pinned", &early, PROXY_CLNT_CERT_NOT_YET_VALID, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.cert->sha256.empty()) << "certtool made no certificate";
        Peer peer(AF_INET, c.cert, 1);
        ASSERT_GE(peer.listener, 0);
        const std::string where = "127.0.0.1:" + std::to_string(peer.port);
        // Removes what the previous case pinned; SetUp does this only once for the whole test.
        plat_key_delete(PROXY_CLNT_KNOWN_HOSTS_KEY);
        // Written exactly as the client would have stored it, so the certificate matches its pin
        // and only the dates can be the reason for a refusal.
        const std::string pin = c.pinned_before ? colon_hex(c.cert->sha256) : "";
        if (c.pinned_before) {
            plat_key *key = plat_key_open(PROXY_CLNT_KNOWN_HOSTS_KEY, PLAT_KEY_CREATE);
            ASSERT_NE(key, nullptr);
            plat_key_set_value(key, where.data(), where.size(), pin.data(), pin.size());
            ASSERT_EQ(plat_key_close(key), 0);
        }
        offers.clear();
        errors.clear();
        accept_offers = 1; /* a handler that would trust anything */
        EXPECT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 1);
        peer.thread.join();
        EXPECT_EQ(peer.heard, std::vector<std::string>{""}) << "no acknowledgement crossed";
        // The store is as it was: still empty if nothing was pinned, and otherwise holding the
        // same pin.
        EXPECT_EQ(pinned(where), pin);
        // The handler is called even for a pinned certificate, which is otherwise accepted without
        // a question, and its consent changes nothing.
        ASSERT_EQ(offers.size(), 1u) << "the reason is shown";
        EXPECT_EQ(plain_hex(offers[0].fingerprint), c.cert->sha256);
        // Tested as a bit because other problems may be reported along with this one.
        EXPECT_TRUE(offers[0].problems & c.problem) << offers[0].problems;
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("有効期間外"), std::string::npos) << errors[0];
    }
}

TEST_F(Tls, APlainServerOnATlsConnectionFailsCleanlyAndSoon)
{
    // With no certificate the server sends its announcement in the clear where the client expects
    // a TLS handshake.
    Peer peer(AF_INET, nullptr, 1);
    ASSERT_GE(peer.listener, 0);
    const std::string where = "127.0.0.1:" + std::to_string(peer.port);
    const int fds = open_fds();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // The limit shows that the wrong answer itself ends the attempt. The server is meanwhile
    // waiting for a line and would not hang up first.
    EXPECT_LT(took, std::chrono::seconds(5));
    // Joined first, so that the server's own end of the connection is closed and not counted.
    peer.thread.join();
    EXPECT_EQ(open_fds(), fds);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("TLSで応答しませんでした"), std::string::npos) << errors[0];
    EXPECT_TRUE(offers.empty());
}

TEST_F(Tls, AddressFormsOfTheRemoteSchemesAreCheckedInTheirOwnWords)
{
    // Colons inside the brackets belong to the address, so "[::1]" has no port at all. After the
    // bracket only a colon may follow, which makes "[::1]2700" an illegal port and not a missing
    // one. The brackets are taken off before the lookup, and the text between them may also be a
    // name.
    const struct {
        const char *scheme, *address, *message;
    } cases[] = {
        {"tls", "localhost", "Missing port number in tls scheme"},
        {"tls", "localhost:0", "Illegal port number in tls scheme"},
        {"tcp", "[::1]", "Missing port number in tcp scheme"},
        {"tcp", "[::1]2700", "Illegal port number in tcp scheme"},
        {"tcp", "[::1]:", "Illegal port number in tcp scheme"},
        {"tls", "[::1]:x", "Illegal port number in tls scheme"},
        {"tls", "[no-such-host.invalid]:2700", "Can't resolve hostname: Host not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.address);
        errors.clear();
        EXPECT_EQ(proxy_connect(c.scheme, c.address, nullptr, nullptr), 1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.message);
    }
}

TEST_F(Tls, IPv6LoopbackIsReachedInBracketsOverTcpAndTls)
{
    // Also finds out whether the machine has ::1; if not, the whole test is skipped. The TLS
    // server further down can therefore insist on its listener.
    Peer plain(AF_INET6, nullptr, 1);
    if (plain.listener < 0)
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    ASSERT_EQ(proxy_connect("tcp", ("[::1]:" + std::to_string(plain.port)).c_str(), nullptr, nullptr), 0)
        << (errors.empty() ? "" : errors[0]);
    serve_to_the_end();
    plain.thread.join();
    EXPECT_EQ(plain.heard, std::vector<std::string>{kAck});

    Peer secure(AF_INET6, &first, 1);
    ASSERT_GE(secure.listener, 0);
    const std::string where = "[::1]:" + std::to_string(secure.port);
    ASSERT_EQ(proxy_connect("tls", where.c_str(), nullptr, nullptr), 0)
        << (errors.empty() ? secure.tls_error : errors[0]);
    serve_to_the_end();
    secure.thread.join();
    EXPECT_EQ(secure.heard, std::vector<std::string>{kAck});
    ASSERT_EQ(offers.size(), 1u);
    // The brackets stay in the name the user is shown, and so in the one the pin is filed under.
    EXPECT_EQ(offers[0].hostport, where);
}

TEST_F(Tls, ANameIsTriedAtEachOfItsAddresses)
{
    /* "localhost" may resolve to ::1 before 127.0.0.1; a server on the IPv4
     * one only is reached all the same. */
    addrinfo hints{}, *found = nullptr;
    // Without a socket type getaddrinfo would list each address once for every type.
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0 || !found)
        GTEST_SKIP() << "localhost does not resolve";
    // Only the first result counts: the test has something to show only if the client meets ::1
    // before the address that answers.
    const bool v6_first = found->ai_family == AF_INET6;
    freeaddrinfo(found);
    if (!v6_first)
        GTEST_SKIP() << "localhost does not resolve to ::1 first here";
    Peer peer(AF_INET, nullptr, 1);
    ASSERT_GE(peer.listener, 0);
    ASSERT_EQ(proxy_connect("tcp", ("localhost:" + std::to_string(peer.port)).c_str(), nullptr, nullptr), 0)
        << (errors.empty() ? "" : errors[0]);
    serve_to_the_end();
    peer.thread.join();
    EXPECT_EQ(peer.heard, std::vector<std::string>{kAck});
}
