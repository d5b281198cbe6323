// An https:// server address works like an http:// one: a TLS server on
// 127.0.0.1 with a certificate made for the test.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "online/client/Http.h"
#include "online/net/MaterialLibrary.h"
#include "tests/common/TestFolder.h"

using namespace cx;

namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
bool MakeCertificate(const std::string& certPath, const std::string& keyPath)
{
    // EVP_EC_gen makes a P-256 key, and the unique_ptr deleters free the key and the certificate
    // on every return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) return false;
    // Version 2 in this zero-based field means an X.509 v3 certificate, which the extension below
    // requires.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from a minute ago to an hour from now, so a small clock difference does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Making the issuer equal to the subject makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The subjectAltName IP entry lets the client match the certificate to 127.0.0.1.
    for (const char* ext : {"IP:127.0.0.1"}) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, ext);
        if (!e) return false;
        X509_add_ext(cert.get(), e, -1);
        X509_EXTENSION_free(e);
    }
    // X509_sign returns 0 when it fails.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
    FILE* c = std::fopen(certPath.c_str(), "wb");
    FILE* k = std::fopen(keyPath.c_str(), "wb");
    // If either file fails to open or to be written, the result is false; both files are closed
    // either way.
    const bool ok = c && k && PEM_write_X509(c, cert.get()) &&
                    PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    return ok;
}

} // namespace

TEST(Https, SecureServerAddressesWork)
{
    const cx::test_support::TTempFolder dir("cx-https-test");
    const std::string cert = dir / "cert.pem", key = dir / "key.pem";
    ASSERT_TRUE(MakeCertificate(cert, key));
    {
        httplib::SSLServer server(cert.c_str(), key.c_str());
        ASSERT_TRUE(server.is_valid());
        server.Get("/Materials/toc.toc", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("/Wood\r\nOak\r\n", "text/plain");
        });
        // Binds to any free port on 127.0.0.1.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread t([&] { server.listen_after_bind(); });
        // a failed assertion below leaves the block too: the server ends first
        struct TStop
        {
            httplib::SSLServer& server;
            std::thread& thread;
            // A std::thread destroyed while still joinable ends the program, so the join has to
            // run on every way out of the block.
            ~TStop()
            {
                server.stop();
                thread.join();
            }
        } stop{server, t};
        // Waits up to about a second for the listening thread to start serving.
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::string root = "https://127.0.0.1:" + std::to_string(port);

        THttpOptions o;
        o.ConnectTimeoutMs = 30000;
        o.TotalTimeoutMs = 120000;
        // Naming the certificate itself as the authority lets verification pass.
        o.CaFile = cert;
        // The index comes from the route registered above, as its two nodes, Wood and Oak, show.
        const TIndexReply index = FetchMaterialIndex(MaterialBaseUrl(root), o);
        EXPECT_TRUE(index.Ok) << index.Error;
        ASSERT_EQ(index.Nodes.size(), 2u);
        EXPECT_EQ(index.Nodes[1].Item.URL, root + "/Materials/Wood/Oak.zip");

        // a certificate nobody vouches for is refused
        o.CaFile.clear();
        // Without CaFile the same server is refused, which shows the first success did not skip
        // verification.
        const THttpReply untrusted = HttpGet(root + "/Materials/toc.toc", o);
        EXPECT_FALSE(untrusted.Ok);
        EXPECT_FALSE(untrusted.Error.empty());
    }
}
