// Private key files: bcrypt_pbkdf against published vectors and python3-bcrypt, keys made by ssh-keygen in every
// form it writes (signatures checked by our verifier and by ssh-keygen -Y check-novalidate), and refused files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/peer_process.h"
#include "crypto/evp.h"
#include "ssh/keys.h"
#include "ssh/known_hosts.h"
#include "ssh/wire.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using ssh::key_status;

bytes as_bytes(std::string_view s) { return bytes(s.begin(), s.end()); }
std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

using peer_test::run;
using peer_test::slurp;

void put(const fs::path& p, std::string_view text, mode_t mode = 0600) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
}

bytes pub_file_blob(const fs::path& p) {
    std::istringstream in(slurp(p));
    std::string type, b64;
    in >> type >> b64;
    bytes blob(b64.size());
    std::size_t n = 0;
    if (!ssh::base64_decode(b64, blob, n)) return {};
    blob.resize(n);
    return blob;
}

struct ssh_fields {
    bytes out;
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
    }
    void string(std::span<const std::uint8_t> s) {
        u32(std::uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void string(std::string_view s) { string(as_bytes(s)); }
};

// ---- bcrypt_pbkdf

TEST(BcryptPbkdf, PublishedVectors) {
    // OpenBSD's regress vectors (lib/libutil/bcrypt_pbkdf), NUL bytes inside passphrase and salt included.
    struct row {
        std::string_view pass, salt;
        unsigned rounds;
        const char* key;
    } rows[] = {
        {"password", "salt", 4, "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
        {{"password", 8}, {"\0", 1}, 4, "c12b566235eee04c212598970a579a67"},
        {{"\0", 1}, "salt", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
        {{"password\0", 9}, {"salt\0", 5}, 4, "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
        {{"pass\0wor", 8}, {"sa\0l", 4}, 4, "c2bffd9db38f6569efef4372f4de83c0"},
        {{"pass\0word", 9}, {"sa\0lt", 5}, 4, "4ba4ac3925c0e8d7f0cdb6bb1684a56f"},
        {"password", "salt", 8,
         "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec7"
         "6227ea66088b849b20ab7aa478010246e74bba51723fefa9f9474d6508845e8d"},
        {"password", "salt", 42, "833cf0dcf56db65608e8f0dc0ce882bd"},
    };
    for (const auto& r : rows) {
        const auto salt = as_bytes(r.salt);
        const auto key = ssh::bcrypt_pbkdf(r.pass, salt, r.rounds, std::string_view(r.key).size() / 2);
        ASSERT_TRUE(key) << r.key;
        EXPECT_EQ(hex(*key), r.key);
    }
}

TEST(BcryptPbkdf, MatchesPythonBcrypt) {
    int st = 0;
    run("/usr/bin/python3 -c 'import bcrypt' 2>/dev/null", &st);
    if (st != 0) GTEST_SKIP() << "python3-bcrypt is not installed";
    // Lengths around the 32-byte block and its stride spreading, up to the 1024-byte limit.
    struct row {
        const char* pass;
        const char* salt;
        unsigned rounds;
        std::size_t len;
    } rows[] = {{"pass", "0123456789abcdef", 2, 48},
                {"a", "s", 1, 1},
                {"x y z", "salty", 1, 33},
                {"longer passphrase", "NaCl", 1, 100},
                {"p", "ssssssss", 1, 512}};
    for (const auto& r : rows) {
        const std::string want =
            run("/usr/bin/python3 -W ignore -c \"import bcrypt; print(bcrypt.kdf(b'" + std::string(r.pass) + "', b'" +
                r.salt + "', " + std::to_string(r.len) + ", " + std::to_string(r.rounds) + ").hex())\"");
        const auto key = ssh::bcrypt_pbkdf(r.pass, as_bytes(r.salt), r.rounds, r.len);
        ASSERT_TRUE(key) << r.pass;
        EXPECT_EQ(hex(*key) + "\n", want) << r.pass << " " << r.len;
    }
}

TEST(BcryptPbkdf, RefusesBadArguments) {
    const bytes salt = as_bytes("salt");
    EXPECT_FALSE(ssh::bcrypt_pbkdf("p", salt, 0, 32));
    EXPECT_FALSE(ssh::bcrypt_pbkdf("p", salt, 1, 0));
    EXPECT_FALSE(ssh::bcrypt_pbkdf("p", salt, 1, 1025));
    EXPECT_FALSE(ssh::bcrypt_pbkdf("", salt, 1, 32));
    EXPECT_FALSE(ssh::bcrypt_pbkdf("p", {}, 1, 32));
    EXPECT_TRUE(ssh::bcrypt_pbkdf("p", salt, 1, 1024));
}

// ---- keys made by ssh-keygen

struct key_case {
    const char* name;
    const char* keygen;  // type and format options
    const char* pass;    // "" for none
    const char* type;    // what type() should say
};
const key_case key_cases[] = {
    {"ed25519", "-t ed25519", "", "ssh-ed25519"},
    {"ed25519_pass", "-t ed25519 -a 16", "pass", "ssh-ed25519"},
    {"ed25519_ctr128", "-t ed25519 -a 2 -Z aes128-ctr", "pass", "ssh-ed25519"},
    {"ecdsa256", "-t ecdsa -b 256", "", "ecdsa-sha2-nistp256"},
    {"ecdsa384_pass", "-t ecdsa -b 384 -a 2", "pass", "ecdsa-sha2-nistp384"},
    {"ecdsa521", "-t ecdsa -b 521", "", "ecdsa-sha2-nistp521"},
    {"ecdsa_cbc", "-t ecdsa -b 256 -a 2 -Z aes256-cbc", "pass", "ecdsa-sha2-nistp256"},
    {"rsa", "-t rsa -b 2048", "", "ssh-rsa"},
    {"rsa_pass", "-t rsa -b 3072 -a 2", "pass", "ssh-rsa"},
    {"rsa_pem", "-t rsa -b 2048 -m PEM", "", "ssh-rsa"},
    {"rsa_pem_pass", "-t rsa -b 2048 -m PEM", "passphrase", "ssh-rsa"},
    {"ecdsa_pem_pass", "-t ecdsa -b 256 -m PEM", "passphrase", "ecdsa-sha2-nistp256"},
    {"rsa_pkcs8_pass", "-t rsa -b 2048 -m PKCS8", "passphrase", "ssh-rsa"},
    {"ecdsa_pkcs8", "-t ecdsa -b 384 -m PKCS8", "", "ecdsa-sha2-nistp384"},
};

// Keys are made once for the whole suite: RSA generation is what takes the time.
struct KeyFiles : ::testing::Test {
    static inline fs::path dir;
    static inline bool have_keygen = false;
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/keys_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        int st = 0;
        have_keygen = ::access("/usr/bin/ssh-keygen", X_OK) == 0;
        if (!have_keygen) return;
        for (const auto& c : key_cases) {
            run(std::string("ssh-keygen -q ") + c.keygen + " -N '" + c.pass + "' -C test -f " +
                    (dir / c.name).string() + " </dev/null >/dev/null 2>&1",
                &st);
            ASSERT_EQ(st, 0) << c.name;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    void SetUp() override {
        if (!have_keygen) GTEST_SKIP() << "ssh-keygen is not installed";
    }
    static std::string path(const char* name) { return (dir / name).string(); }
};

// ssh-keygen's SSHSIG envelope around our signature blob, so that OpenSSH checks the signature itself.
bool openssh_accepts(const fs::path& dir, const ssh::private_key& k, const std::string& alg) {
    const std::string message = "signed by the key file test";
    std::uint8_t h[64];
    crypto::evp::digest(crypto::evp::hash_kind::sha512, message.data(), message.size(), h);
    ssh_fields tbs;
    tbs.out = as_bytes("SSHSIG");
    tbs.string("file");
    tbs.string("");
    tbs.string("sha512");
    tbs.string(std::span<const std::uint8_t>(h, 64));
    const auto sig = k.sign(alg, tbs.out);
    if (!sig) return false;
    ssh_fields env;
    env.out = as_bytes("SSHSIG");
    env.u32(1);
    env.string(k.public_blob());
    env.string("file");
    env.string("");
    env.string("sha512");
    env.string(*sig);
    std::string armour = "-----BEGIN SSH SIGNATURE-----\n";
    const std::string b64 = ssh::base64_encode(env.out);
    for (std::size_t i = 0; i < b64.size(); i += 70) armour += b64.substr(i, 70) + "\n";
    armour += "-----END SSH SIGNATURE-----\n";
    put(dir / "msg", message);
    put(dir / "msg.sig", armour);
    int st = -1;
    run("ssh-keygen -Y check-novalidate -n file -s " + (dir / "msg.sig").string() + " < " + (dir / "msg").string() +
            " >/dev/null 2>&1",
        &st);
    return st == 0;
}

TEST_F(KeyFiles, EveryFormLoadsAndSigns) {
    const bytes data = as_bytes("exchange hash and session identifier");
    for (const auto& c : key_cases) {
        SCOPED_TRACE(c.name);
        const auto pub = pub_file_blob(dir / (std::string(c.name) + ".pub"));
        ASSERT_FALSE(pub.empty());
        auto r = ssh::load_private_key(path(c.name), c.pass);
        ASSERT_EQ(r.status, key_status::ok) << r.reason;
        ASSERT_TRUE(r.key);
        EXPECT_EQ(r.key->type(), c.type);
        EXPECT_EQ(hex(r.key->public_blob()), hex(pub));
        EXPECT_EQ(hex(r.public_blob), hex(pub));

        std::vector<std::string> algs{c.type};
        if (std::string_view(c.type) == "ssh-rsa") algs = {"rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"};
        for (const auto& alg : algs) {
            const auto sig = r.key->sign(alg, data);
            ASSERT_TRUE(sig) << alg;
            EXPECT_TRUE(crypto::evp::verify_host_signature(alg, pub, *sig, data)) << alg;
            bytes other = data;
            other[0] ^= 1;
            EXPECT_FALSE(crypto::evp::verify_host_signature(alg, pub, *sig, other)) << alg;
        }
        // A name of another family is refused rather than signed with the wrong hash.
        EXPECT_FALSE(r.key->sign(std::string_view(c.type) == "ssh-rsa" ? "ssh-ed25519" : "rsa-sha2-256", data));
        EXPECT_TRUE(openssh_accepts(dir, *r.key, algs.size() > 1 ? "rsa-sha2-512" : algs[0]));
    }
}

TEST_F(KeyFiles, PassphraseAskedAndChecked) {
    for (const auto& c : key_cases) {
        if (!*c.pass) continue;
        SCOPED_TRACE(c.name);
        const auto pub = pub_file_blob(dir / (std::string(c.name) + ".pub"));
        auto ask = ssh::load_private_key(path(c.name));
        EXPECT_EQ(ask.status, key_status::needs_passphrase) << ask.reason;
        EXPECT_FALSE(ask.key);
        EXPECT_EQ(hex(ask.public_blob), hex(pub));  // the server can be asked before the user is

        auto wrong = ssh::load_private_key(path(c.name), "not the pass");
        EXPECT_EQ(wrong.status, key_status::wrong_passphrase) << wrong.reason;
        EXPECT_FALSE(wrong.key);
        EXPECT_NE(wrong.reason.find(path(c.name)), std::string::npos);
    }
    // openssh-key-v1 keeps the public key in clear: known without FILE.pub.
    const auto text = as_bytes(slurp(dir / "ed25519_pass"));
    const auto r = ssh::parse_private_key(text, "");
    EXPECT_EQ(r.status, key_status::needs_passphrase);
    EXPECT_EQ(hex(r.public_blob), hex(pub_file_blob(dir / "ed25519_pass.pub")));
    // A plain key ignores a passphrase given anyway.
    EXPECT_EQ(ssh::load_private_key(path("ed25519"), "pass").status, key_status::ok);
}

TEST_F(KeyFiles, FileChecks) {
    const fs::path open_key = dir / "open_key";
    put(open_key, slurp(dir / "ed25519"), 0644);
    auto r = ssh::load_private_key(open_key.string());
    EXPECT_EQ(r.status, key_status::bad_permissions);
    EXPECT_NE(r.reason.find("0644"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find(open_key.string()), std::string::npos) << r.reason;
    ::chmod(open_key.c_str(), 0640);
    EXPECT_EQ(ssh::load_private_key(open_key.string()).status, key_status::bad_permissions);
    ::chmod(open_key.c_str(), 0400);
    EXPECT_EQ(ssh::load_private_key(open_key.string()).status, key_status::ok);

    EXPECT_EQ(ssh::load_private_key(dir.string()).status, key_status::malformed);
    EXPECT_EQ(ssh::load_private_key((dir / "absent").string()).status, key_status::missing);

    const fs::path big = dir / "big";
    put(big, std::string(ssh::max_key_file_bytes + 1, 'A'));
    EXPECT_EQ(ssh::load_private_key(big.string()).status, key_status::malformed);
}

// ---- damaged files, rebuilt field by field from a real one

std::string armour_v1(std::span<const std::uint8_t> bin) {
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + ssh::base64_encode(bin) + "\n-----END OPENSSH PRIVATE KEY-----\n";
}

bytes decode_v1(const std::string& text) {
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
    std::string b64;
    for (char c : text.substr(begin.size(), text.find(end) - begin.size()))
        if (c != '\n') b64 += c;
    bytes bin(b64.size());
    std::size_t n = 0;
    EXPECT_TRUE(ssh::base64_decode(b64, bin, n));
    bin.resize(n);
    return bin;
}

struct v1_file {
    std::string cipher, kdf;
    bytes kdf_options, pub, sec;
    std::uint32_t count = 1;
    bytes trailer;
    std::string text() const {
        ssh_fields f;
        f.out = as_bytes({"openssh-key-v1\0", 15});
        f.string(cipher);
        f.string(kdf);
        f.string(kdf_options);
        f.u32(count);
        f.string(pub);
        f.string(sec);
        f.out.insert(f.out.end(), trailer.begin(), trailer.end());
        return armour_v1(f.out);
    }
};

v1_file split(const std::string& text) {
    const bytes bin = decode_v1(text);
    ssh::wire_reader r(bin.data() + 15, bin.size() - 15);
    v1_file f;
    auto take = [&] {
        auto s = r.string(1 << 20);
        return s ? bytes(s->begin(), s->end()) : bytes{};
    };
    const auto c = take(), k = take();
    f.cipher.assign(c.begin(), c.end());
    f.kdf.assign(k.begin(), k.end());
    f.kdf_options = take();
    f.count = r.u32().value_or(0);
    f.pub = take();
    f.sec = take();
    EXPECT_TRUE(r.at_end());
    return f;
}

// The kdf options of a bcrypt file with its round count replaced.
v1_file with_rounds(v1_file f, std::uint32_t rounds) {
    for (int i = 0; i < 4; ++i)
        f.kdf_options[f.kdf_options.size() - 4 + std::size_t(i)] = std::uint8_t(rounds >> (24 - 8 * i));
    return f;
}

// Files a user may name by mistake or be handed: each is refused at once, with a reason that names the file and
// what is wrong with it, passphrase or not.
TEST_F(KeyFiles, UnusableFilesSayWhy) {
    const std::string locked = slurp(dir / "ed25519_ctr128");
    struct row {
        const char* what;
        std::function<fs::path()> make;
        key_status want;
        std::vector<std::string> says;
    } rows[] = {
        {"1 GiB",
         [] {
             const fs::path p = dir / "huge";
             put(p, "");
             EXPECT_EQ(::truncate(p.c_str(), off_t(1) << 30), 0);  // sparse: nothing is written
             return p;
         },
         key_status::malformed,
         {"1073741824 bytes", "too large", std::to_string(ssh::max_key_file_bytes)}},
        {"FIFO",
         [] {
             const fs::path p = dir / "fifo";
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);  // no writer: a blocking open would hang here
             return p;
         },
         key_status::malformed,
         {"FIFO", "not a regular file"}},
        {"cut in the middle",
         [&] {
             const fs::path p = dir / "cut";
             put(p, locked.substr(0, locked.size() / 2));
             return p;
         },
         key_status::malformed,
         {"cut short"}},
        {"2^32-1 rounds",
         [&] {
             const fs::path p = dir / "rounds";
             put(p, with_rounds(split(locked), 0xFFFFFFFFu).text());
             return p;
         },
         key_status::unsupported,
         {"4294967295 rounds", "too many", "at most 4096"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path p = r.make();
        for (const char* pass : {"", "pass"}) {
            const auto got = ssh::load_private_key(p.string(), pass);
            EXPECT_EQ(got.status, r.want) << got.reason;
            EXPECT_FALSE(got.key);
            EXPECT_NE(got.reason.find(p.string()), std::string::npos) << got.reason;
            for (const auto& w : r.says) EXPECT_NE(got.reason.find(w), std::string::npos) << w << ": " << got.reason;
        }
    }
}

TEST_F(KeyFiles, CancelStopsTheKeyDerivation) {
    // 4096 rounds take the better part of a minute; the flag set from another thread ends them within a round.
    const bytes text = as_bytes(with_rounds(split(slurp(dir / "ed25519_ctr128")), ssh::max_kdf_rounds).text());
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    const auto r = ssh::parse_private_key(text, "pass", ssh::max_kdf_rounds, &cancel);
    canceller.join();
    EXPECT_EQ(r.status, key_status::cancelled) << r.reason;
    EXPECT_FALSE(r.key);
    EXPECT_NE(r.reason.find("cancelled"), std::string::npos) << r.reason;

    // Through the file, a flag set before: nothing derived.
    const fs::path p = dir / "cancelled";
    put(p, as_text(text));
    const auto f = ssh::load_private_key(p.string(), "pass", &cancel);
    EXPECT_EQ(f.status, key_status::cancelled);
    EXPECT_NE(f.reason.find(p.string()), std::string::npos) << f.reason;
    EXPECT_FALSE(ssh::bcrypt_pbkdf("password", as_bytes("salt"), 4, 32, &cancel));
    // A flag that stays down changes nothing.
    const std::atomic<bool> down{false};
    const auto key = ssh::bcrypt_pbkdf("password", as_bytes("salt"), 4, 32, &down);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
    EXPECT_EQ(ssh::load_private_key(path("ed25519_ctr128"), "pass", &down).status, key_status::ok);
}

TEST_F(KeyFiles, DamagedFilesRefused) {
    const v1_file plain = split(slurp(dir / "ed25519"));
    const v1_file locked = split(slurp(dir / "ed25519_ctr128"));
    const v1_file rsa = split(slurp(dir / "rsa"));
    ASSERT_EQ(plain.cipher, "none");
    ASSERT_EQ(locked.cipher, "aes128-ctr");
    ASSERT_EQ(split(plain.text()).sec, plain.sec);
    // Where the private fields of the plain ed25519 key lie: check-ints, type, public key, then secret key.
    const std::size_t seed_at = 8 + 4 + 11 + 4 + 32 + 4;

    using edit = void (*)(v1_file&);
    struct row {
        const char* what;
        const v1_file* base;
        edit change;
        key_status want;
    } rows[] = {
        {"unchanged", &plain, [](v1_file&) {}, key_status::ok},
        {"check-ints differ", &plain, [](v1_file& f) { f.sec[0] ^= 1; }, key_status::malformed},
        {"seed changed", &plain, [](v1_file& f) { f.sec[seed_at] ^= 1; }, key_status::malformed},
        {"public key in clear changed", &plain, [](v1_file& f) { f.pub.back() ^= 1; }, key_status::malformed},
        {"padding wrong", &plain, [](v1_file& f) { f.sec.back() ^= 0x40; }, key_status::malformed},
        {"section not whole blocks", &plain, [](v1_file& f) { f.sec.pop_back(); }, key_status::malformed},
        {"section empty", &plain, [](v1_file& f) { f.sec.clear(); }, key_status::malformed},
        {"two keys", &plain, [](v1_file& f) { f.count = 2; }, key_status::unsupported},
        {"bytes after the section", &plain, [](v1_file& f) { f.trailer = {0}; }, key_status::malformed},
        {"kdf without cipher", &plain, [](v1_file& f) { f.kdf = "bcrypt"; }, key_status::malformed},
        {"unknown key type", &plain,
         [](v1_file& f) {
             f.sec[8 + 4 + 4] = 'X';  // ssh-ed25519 -> ssh-Xd25519
         },
         key_status::unsupported},
        {"gcm cipher", &locked, [](v1_file& f) { f.cipher = "aes256-gcm@openssh.com"; }, key_status::unsupported},
        {"scrypt", &locked, [](v1_file& f) { f.kdf = "scrypt"; }, key_status::unsupported},
        {"encrypted check-ints", &locked, [](v1_file& f) { f.sec[2] ^= 1; }, key_status::wrong_passphrase},
        {"encrypted seed", &locked, [](v1_file& f) { f.sec[seed_at] ^= 1; }, key_status::malformed},
        {"rounds zero", &locked, [](v1_file& f) { f.kdf_options[f.kdf_options.size() - 1] = 0; },
         key_status::malformed},
        {"rounds beyond the limit", &locked, [](v1_file& f) { f.kdf_options[f.kdf_options.size() - 3] = 1; },
         key_status::unsupported},
        {"salt length past options", &locked, [](v1_file& f) { f.kdf_options[3] = 0xff; }, key_status::malformed},
        {"rsa d changed", &rsa,
         [](v1_file& f) {
             // type, n, e, then d: its last byte changed.
             ssh::wire_reader r(f.sec.data() + 8, f.sec.size() - 8);
             r.text();
             r.mpint_bytes();
             r.mpint_bytes();
             const auto d = r.mpint_bytes();
             const std::size_t at = std::size_t(d->data() - f.sec.data()) + d->size() - 1;
             f.sec[at] ^= 2;
         },
         key_status::malformed},
    };
    for (const auto& row : rows) {
        v1_file f = *row.base;
        row.change(f);
        const bytes text = as_bytes(f.text());
        const auto r = ssh::parse_private_key(text, row.base == &locked ? "pass" : "");
        EXPECT_EQ(r.status, row.want) << row.what << ": " << r.reason;
        EXPECT_EQ(bool(r.key), row.want == key_status::ok) << row.what;
    }

    // Every cut of an openssh-key-v1 body (armoured again) and of a PEM body (END line kept) is refused.
    for (const char* name : {"ed25519", "ecdsa384_pass", "rsa"}) {
        const bytes bin = decode_v1(slurp(dir / name));
        for (std::size_t cut = 0; cut<bin.size(); cut += bin.size()> 1000 ? 13 : 3) {
            const bytes text = as_bytes(armour_v1({bin.data(), cut}));
            const auto r = ssh::parse_private_key(text, "pass", 16);
            EXPECT_NE(r.status, key_status::ok) << name << " cut at " << cut;
            EXPECT_FALSE(r.key);
        }
    }
    for (const char* name : {"rsa_pem", "ecdsa_pkcs8", "rsa_pkcs8_pass"}) {
        const std::string text = slurp(dir / name);
        const std::size_t end = text.rfind("-----END");
        for (std::size_t cut = 0; cut + 2 < end; cut += 11) {
            const bytes part = as_bytes(text.substr(0, cut) + "\n" + text.substr(end));
            EXPECT_NE(ssh::parse_private_key(part, "passphrase").status, key_status::ok) << name << " cut at " << cut;
        }
    }
}

}  // namespace
