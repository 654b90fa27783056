/* A self-signed certificate and its key made by certtool in a scratch
 * directory of their own, removed again with the object. The template
 * lines say who it is for and when it is valid; what every server
 * certificate needs is added. Header-only. */
#ifndef TEST_CERT_H
#define TEST_CERT_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

struct TestCert {
    std::string dir, cert, key;
    bool made = false; /* false when certtool is missing or failed */

    explicit TestCert(const std::string &tmpl = "cn = \"localhost\"\nip_address = \"127.0.0.1\"\n"
                                                "expiration_days = 2\n")
    {
        char scratch[] = "/tmp/delver-cert-XXXXXX";
        if (!mkdtemp(scratch))
            return;
        dir = scratch;
        cert = dir + "/server.crt";
        key = dir + "/server.key";
        if (FILE *f = std::fopen((dir + "/tmpl").c_str(), "w")) {
            std::fputs((tmpl + "tls_www_server\nsigning_key\n").c_str(), f);
            std::fclose(f);
        }
        const std::string make = "certtool --generate-privkey --key-type=ecdsa --outfile " + key +
                                 " 2>/dev/null && certtool --generate-self-signed --load-privkey " + key +
                                 " --template " + dir + "/tmpl --outfile " + cert + " >/dev/null 2>&1";
        made = std::system(make.c_str()) == 0;
    }
    ~TestCert()
    {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    TestCert(const TestCert &) = delete;
    TestCert &operator=(const TestCert &) = delete;
};

#endif
