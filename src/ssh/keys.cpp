#include "ssh/keys.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "crypto/blowfish_tables.h"
#include "crypto/evp.h"
#include "crypto/openssl_ptr.h"
#include "crypto/wipe.h"
#include "ssh/known_hosts.h"
#include "ssh/wire.h"

namespace ssh {

namespace {

using bytes = std::vector<std::uint8_t>;

using namespace crypto::openssl;

// A vector that is zeroed before its memory goes back.
struct secret_bytes {
    bytes v;
    secret_bytes() = default;
    explicit secret_bytes(std::size_t n) : v(n) {}
    secret_bytes(const secret_bytes&) = delete;
    secret_bytes& operator=(const secret_bytes&) = delete;
    ~secret_bytes() { crypto::wipe(v.data(), v.size()); }
};

// ---- bcrypt_pbkdf

constexpr std::size_t bcrypt_words = 8, bcrypt_hash_bytes = 32, sha512_bytes = 64;

std::uint32_t stream_word(const std::uint8_t* p, std::size_t n, std::size_t& j) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        if (j >= n) j = 0;
        w = (w << 8) | p[j++];
    }
    return w;
}

// Blowfish's key schedule with a salt folded in (the "expensive key schedule" of bcrypt); data == nullptr is the
// plain schedule.
void expand_state(crypto::blowfish_context& c, const std::uint8_t* data, std::size_t data_n, const std::uint8_t* key,
                  std::size_t key_n) {
    std::size_t j = 0;
    for (std::uint32_t& p : c.p) p ^= stream_word(key, key_n, j);
    j = 0;
    std::uint32_t l = 0, r = 0;
    auto next = [&](std::uint32_t& a, std::uint32_t& b) {
        if (data) {
            l ^= stream_word(data, data_n, j);
            r ^= stream_word(data, data_n, j);
        }
        crypto::blowfish_encrypt_block(c, l, r);
        a = l;
        b = r;
    };
    for (std::size_t i = 0; i < 18; i += 2) next(c.p[i], c.p[i + 1]);
    for (auto& box : c.s)
        for (std::size_t k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
}

void bcrypt_hash(const std::uint8_t* sha_pass, const std::uint8_t* sha_salt, std::uint8_t* out) {
    static const char magic[] = "OxychromaticBlowfishSwatDynamite";
    crypto::blowfish_context c;
    std::memcpy(c.p, crypto::blowfish_init_p, sizeof c.p);
    std::memcpy(c.s, crypto::blowfish_init_s, sizeof c.s);
    c.chain[0] = c.chain[1] = 0;
    expand_state(c, sha_salt, sha512_bytes, sha_pass, sha512_bytes);
    for (int i = 0; i < 64; ++i) {
        expand_state(c, nullptr, 0, sha_salt, sha512_bytes);
        expand_state(c, nullptr, 0, sha_pass, sha512_bytes);
    }
    std::uint32_t w[bcrypt_words];
    std::size_t j = 0;
    for (auto& x : w) x = stream_word(reinterpret_cast<const std::uint8_t*>(magic), bcrypt_hash_bytes, j);
    for (int i = 0; i < 64; ++i)
        for (std::size_t k = 0; k < bcrypt_words; k += 2) crypto::blowfish_encrypt_block(c, w[k], w[k + 1]);
    for (std::size_t i = 0; i < bcrypt_words; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = std::uint8_t(w[i] >> (8 * b));  // little-endian words
    crypto::wipe(&c, sizeof c);
    crypto::wipe(w, sizeof w);
}

// ---- key blobs and signatures

struct curve_info {
    std::string_view ssh_name, ssh_curve;
    const char* group;  // OpenSSL's name
    const char* alias;  // the other name OpenSSL may report
    std::size_t coord;  // bytes of one coordinate
    const char* md;
    int bits;
};
constexpr curve_info curve_table[] = {
    {"ecdsa-sha2-nistp256", "nistp256", "P-256", "prime256v1", 32, "SHA256", 256},
    {"ecdsa-sha2-nistp384", "nistp384", "P-384", "secp384r1", 48, "SHA384", 384},
    {"ecdsa-sha2-nistp521", "nistp521", "P-521", "secp521r1", 66, "SHA512", 521},
};
const curve_info* curve_by_ssh_name(std::string_view n) {
    for (const auto& c : curve_table)
        if (c.ssh_name == n) return &c;
    return nullptr;
}
const curve_info* curve_by_group(std::string_view n) {
    for (const auto& c : curve_table)
        if (n == c.group || n == c.alias) return &c;
    return nullptr;
}

constexpr int rsa_min_bits = 1024, rsa_max_bits = 16384;

// Appends SSH fields to a growing buffer (key blobs and signatures are a few KiB at most).
struct blob_writer {
    bytes out;
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
    }
    void string(const void* p, std::size_t n) {
        u32(std::uint32_t(n));
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void string(std::string_view s) { string(s.data(), s.size()); }
    // An unsigned big-endian number as an mpint: no leading zeros, a zero byte when the top bit is set.
    void mpint(std::span<const std::uint8_t> v) {
        while (!v.empty() && v[0] == 0) v = v.subspan(1);
        const bool pad = !v.empty() && (v[0] & 0x80);
        u32(std::uint32_t(v.size() + (pad ? 1 : 0)));
        if (pad) out.push_back(0);
        out.insert(out.end(), v.begin(), v.end());
    }
    bool bn(const BIGNUM* b) {
        bytes tmp(std::size_t(BN_num_bytes(b)));
        if (BN_bn2bin(b, tmp.data()) != int(tmp.size())) return false;
        mpint(tmp);
        return true;
    }
};

bn_ptr bn_param(EVP_PKEY* k, const char* name) {
    BIGNUM* b = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &b) != 1) return nullptr;
    return bn_ptr(b);
}

bool digest_sign(EVP_PKEY* key, const char* md_name, std::span<const std::uint8_t> data, bytes& sig) {
    md_ctx_ptr ctx(EVP_MD_CTX_new());
    std::size_t n = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, md_name, nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1 || n == 0 || n > 8192)
        return false;
    sig.resize(n);
    if (EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()) != 1) return false;
    sig.resize(n);
    return true;
}

// ---- text helpers

bool starts_with(std::span<const std::uint8_t> t, std::string_view s) {
    return t.size() >= s.size() && std::memcmp(t.data(), s.data(), s.size()) == 0;
}

std::string_view as_text(std::span<const std::uint8_t> t) {
    return {reinterpret_cast<const char*>(t.data()), t.size()};
}

key_load fail(key_status s, std::string reason) {
    key_load r;
    r.status = s;
    r.reason = std::move(reason);
    return r;
}

// The base64 between an armour's BEGIN and END lines, whitespace dropped; false when either line is missing.
bool armour_body(std::string_view text, std::string_view label, secret_bytes& out) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t b = text.find(begin);
    if (b == std::string_view::npos) return false;
    const std::size_t from = b + begin.size();
    const std::size_t e = text.find(end, from);
    if (e == std::string_view::npos) return false;
    secret_bytes b64(e - from);
    std::size_t n = 0;
    for (char c : text.substr(from, e - from))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.v[n++] = std::uint8_t(c);
    out.v.assign(n / 4 * 3 + 3, 0);
    std::size_t written = 0;
    if (!base64_decode(as_text({b64.v.data(), n}), out.v, written)) return false;
    out.v.resize(written);
    return true;
}

// ---- openssh-key-v1

struct cipher_info {
    std::string_view name;
    const char* evp;  // nullptr: "none"
    std::size_t key_len, iv_len, block;
};
constexpr cipher_info ciphers[] = {
    {"none", nullptr, 0, 0, 8},
    {"aes256-ctr", "AES-256-CTR", 32, 16, 16},
    {"aes192-ctr", "AES-192-CTR", 24, 16, 16},
    {"aes128-ctr", "AES-128-CTR", 16, 16, 16},
    {"aes256-cbc", "AES-256-CBC", 32, 16, 16},
    {"aes192-cbc", "AES-192-CBC", 24, 16, 16},
    {"aes128-cbc", "AES-128-CBC", 16, 16, 16},
};

bool decrypt_section(const cipher_info& c, const std::uint8_t* key_iv, std::uint8_t* buf, std::size_t n) {
    cipher_ptr cipher(EVP_CIPHER_fetch(nullptr, c.evp, nullptr));
    cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), key_iv, key_iv + c.key_len, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    // Whole file sections are at most 1 MiB, so one int-sized update does.
    int out = 0, fin = 0;
    if (n > std::size_t(max_key_file_bytes) || EVP_DecryptUpdate(ctx.get(), buf, &out, buf, int(n)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), buf + out, &fin) != 1)
        return false;
    return std::size_t(out + fin) == n;
}

std::span<const std::uint8_t> unsigned_value(std::span<const std::uint8_t> m) {
    while (!m.empty() && m[0] == 0) m = m.subspan(1);
    return m;
}

bn_ptr to_bn(std::span<const std::uint8_t> m) {
    m = unsigned_value(m);
    return bn_ptr(BN_bin2bn(m.data(), int(m.size()), nullptr));
}

pkey_ptr ed25519_from(wire_reader& r) {
    const auto pub = r.string(64);
    const auto sk = r.string(128);
    // The secret half is the 32-byte seed followed by the public key again.
    if (!pub || !sk || pub->size() != 32 || sk->size() != 64 || std::memcmp(sk->data() + 32, pub->data(), 32) != 0)
        return nullptr;
    return pkey_ptr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, sk->data(), 32));
}

pkey_ptr ecdsa_from(wire_reader& r, const curve_info& c) {
    const auto curve = r.text(64);
    const auto point = r.string(256);
    const auto d = r.mpint_bytes();
    if (!curve || *curve != c.ssh_curve || !point || point->size() != 1 + 2 * c.coord || (*point)[0] != 4 || !d ||
        unsigned_value(*d).empty() || unsigned_value(*d).size() > c.coord)
        return nullptr;
    bn_ptr priv = to_bn(*d);
    param_bld_ptr bld(OSSL_PARAM_BLD_new());
    if (!priv || !bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, c.group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
        return nullptr;
    pkey_ptr key = from_params("EC", bld.get(), EVP_PKEY_KEYPAIR);
    if (!key) return nullptr;
    // The stored point must be the one the private scalar gives.
    pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_public_check(ctx.get()) != 1 || EVP_PKEY_pairwise_check(ctx.get()) != 1) return nullptr;
    return key;
}

pkey_ptr rsa_from(wire_reader& r) {
    std::optional<std::span<const std::uint8_t>> f[6];  // n e d iqmp p q
    for (auto& x : f) x = r.mpint_bytes();
    if (!r.ok()) return nullptr;
    bn_ptr n = to_bn(*f[0]), e = to_bn(*f[1]), d = to_bn(*f[2]), iqmp = to_bn(*f[3]), p = to_bn(*f[4]),
           q = to_bn(*f[5]);
    bn_ctx_ptr bctx(BN_CTX_secure_new());
    if (!n || !e || !d || !iqmp || !p || !q || !bctx) return nullptr;
    // Sizes SSH does not allow are left to adopt(), which calls them unsupported rather than damaged.
    if (!BN_is_odd(n.get()) || BN_num_bits(e.get()) > 64 || !BN_is_odd(e.get()) || BN_is_one(e.get()) ||
        BN_num_bits(p.get()) < 2 || BN_num_bits(q.get()) < 2 || BN_is_zero(d.get()))
        return nullptr;
    // The factors must really make the modulus: the CRT signing below would otherwise give out a bad signature
    // that can betray them.
    bn_ptr pq(BN_new()), p1(BN_dup(p.get())), q1(BN_dup(q.get())), dp(BN_secure_new()), dq(BN_secure_new());
    if (!pq || !p1 || !q1 || !dp || !dq || BN_mul(pq.get(), p.get(), q.get(), bctx.get()) != 1 ||
        BN_cmp(pq.get(), n.get()) != 0 || BN_sub_word(p1.get(), 1) != 1 || BN_sub_word(q1.get(), 1) != 1 ||
        BN_mod(dp.get(), d.get(), p1.get(), bctx.get()) != 1 || BN_mod(dq.get(), d.get(), q1.get(), bctx.get()) != 1)
        return nullptr;
    param_bld_ptr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) != 1)
        return nullptr;
    return from_params("RSA", bld.get(), EVP_PKEY_KEYPAIR);
}

// A freshly built key signs once and the signature is checked against its own public blob: a file whose private
// half does not belong to the public half is refused here, not at the server.
bool self_test(const private_key& k) {
    static const std::uint8_t probe[] = "key file self-test";
    const std::string_view alg = k.type() == "ssh-rsa" ? "rsa-sha2-256" : k.type();
    const auto sig = k.sign(alg, probe);
    return sig && crypto::evp::verify_host_signature(alg, k.public_blob(), *sig, probe);
}

// The private section once decrypted: check-ints, one key, comment, padding 1, 2, 3...
key_load read_private_section(std::span<const std::uint8_t> sec, std::span<const std::uint8_t> pub, bool encrypted) {
    wire_reader r(sec);
    const auto c1 = r.u32(), c2 = r.u32();
    if (!c1 || !c2) return fail(key_status::malformed, "the key data is cut short");
    if (*c1 != *c2)
        return encrypted ? fail(key_status::wrong_passphrase, "the passphrase is wrong")
                         : fail(key_status::malformed, "the key data is damaged");
    const auto type = r.text(64);
    if (!type) return fail(key_status::malformed, "the key data is damaged");
    pkey_ptr key;
    if (*type == "ssh-ed25519") {
        key = ed25519_from(r);
    } else if (const curve_info* c = curve_by_ssh_name(*type)) {
        key = ecdsa_from(r, *c);
    } else if (*type == "ssh-rsa") {
        key = rsa_from(r);
    } else {
        return fail(key_status::unsupported, "keys of type " + std::string(*type) + " are not supported");
    }
    if (!key) return fail(key_status::malformed, "the " + std::string(*type) + " key in it is damaged");
    const auto comment = r.string(sec.size());
    if (!comment) return fail(key_status::malformed, "the key data is cut short");
    const auto pad = r.rest();
    for (std::size_t i = 0; i < pad.size(); ++i)
        if (pad[i] != std::uint8_t(i + 1)) return fail(key_status::malformed, "the key data is damaged");
    auto k = private_key::adopt(key.release());
    if (!k) return fail(key_status::unsupported, "keys of this size are not supported");
    const auto blob = k->public_blob();
    if (blob.size() != pub.size() || std::memcmp(blob.data(), pub.data(), pub.size()) != 0)
        return fail(key_status::malformed, "its private key does not match its public key");
    if (!self_test(*k)) return fail(key_status::malformed, "its private key does not match its public key");
    key_load ok;
    ok.status = key_status::ok;
    ok.public_blob.assign(blob.begin(), blob.end());
    ok.key = std::move(k);
    return ok;
}

key_load parse_openssh(std::span<const std::uint8_t> bin, std::string_view passphrase, unsigned max_rounds,
                       const std::atomic<bool>* cancel) {
    static constexpr std::string_view magic{"openssh-key-v1\0", 15};
    if (!starts_with(bin, magic)) return fail(key_status::malformed, "it is not an OpenSSH private key");
    wire_reader r(bin.subspan(magic.size()));
    const auto cipher_name = r.text(64), kdf_name = r.text(64);
    const auto kdf_options = r.string(1024);
    const auto count = r.u32();
    if (!r.ok()) return fail(key_status::malformed, "the key file is damaged");
    if (*count != 1) return fail(key_status::unsupported, "it holds " + std::to_string(*count) + " keys, not one");
    const auto pub = r.string(16384);
    const auto sec = r.string(max_key_file_bytes);
    if (!r.ok() || !r.at_end()) return fail(key_status::malformed, "the key file is damaged");

    key_load out;
    const std::string pub_type = crypto::evp::key_type(*pub);
    const cipher_info* cipher = nullptr;
    for (const auto& c : ciphers)
        if (c.name == *cipher_name) cipher = &c;
    if (!cipher) {
        out = fail(key_status::unsupported, "its cipher " + std::string(*cipher_name) + " is not supported");
    } else if (sec->empty() || sec->size() % cipher->block != 0) {
        out = fail(key_status::malformed, "the key file is damaged");
    } else if (!cipher->evp) {
        if (*kdf_name != "none" || !kdf_options->empty())
            out = fail(key_status::malformed, "the key file is damaged");
        else
            out = read_private_section(*sec, *pub, false);
    } else if (*kdf_name != "bcrypt") {
        out = fail(key_status::unsupported, "its key derivation " + std::string(*kdf_name) + " is not supported");
    } else {
        wire_reader o(*kdf_options);
        const auto salt = o.string(1024);
        const auto rounds = o.u32();
        if (!o.ok() || !o.at_end() || salt->empty() || *rounds == 0) {
            out = fail(key_status::malformed, "the key file is damaged");
        } else if (*rounds > max_rounds) {
            // Refused before any passphrase is asked: a hostile file could otherwise hold the sign-on for days.
            out = fail(key_status::unsupported, "it asks for " + std::to_string(*rounds) +
                                                    " rounds of key derivation, too many: at most " +
                                                    std::to_string(max_rounds) + " are allowed");
        } else if (passphrase.empty()) {
            out = fail(key_status::needs_passphrase, "it is protected by a passphrase");
        } else {
            auto derived = bcrypt_pbkdf(passphrase, *salt, *rounds, cipher->key_len + cipher->iv_len, cancel);
            if (!derived && cancel && cancel->load()) {
                out = fail(key_status::cancelled, "the derivation of its key from the passphrase was cancelled");
            } else {
                secret_bytes plain(sec->size());
                std::memcpy(plain.v.data(), sec->data(), sec->size());
                const bool ok = derived && decrypt_section(*cipher, derived->data(), plain.v.data(), plain.v.size());
                if (derived) crypto::wipe(derived->data(), derived->size());
                out = ok ? read_private_section(plain.v, *pub, true)
                         : fail(key_status::malformed, "the key could not be decrypted");
            }
        }
    }
    if (out.status != key_status::ok && !pub_type.empty()) out.public_blob.assign(pub->begin(), pub->end());
    return out;
}

// ---- PEM and PKCS#8 through libcrypto

struct pass_request {
    std::string_view pass;
    bool asked = false;
};

int pass_callback(char* buf, int size, int, void* u) {
    auto* req = static_cast<pass_request*>(u);
    req->asked = true;
    if (req->pass.empty() || req->pass.size() > std::size_t(size)) return -1;
    std::memcpy(buf, req->pass.data(), req->pass.size());
    return int(req->pass.size());
}

key_load parse_pem(std::span<const std::uint8_t> text, std::string_view passphrase) {
    const std::string_view t = as_text(text);
    if (t.find("-----BEGIN DSA PRIVATE KEY-----") != std::string_view::npos)
        return fail(key_status::unsupported, "DSA keys are not supported");
    const bool encrypted = t.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
                           t.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    if (encrypted && passphrase.empty()) return fail(key_status::needs_passphrase, "it is protected by a passphrase");
    if (text.size() > max_key_file_bytes) return fail(key_status::malformed, "the key file is too large");
    bio_ptr bio(BIO_new_mem_buf(text.data(), int(text.size())));
    if (!bio) return fail(key_status::malformed, "the key file could not be read");
    pass_request req{passphrase};
    pkey_ptr key(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, pass_callback, &req, nullptr, nullptr));
    if (!key) {
        if (req.asked) return fail(key_status::wrong_passphrase, "the passphrase is wrong");
        return fail(key_status::malformed, "it holds no private key that can be read");
    }
    auto k = private_key::adopt(key.release());
    if (!k) return fail(key_status::unsupported, "keys of this type or size are not supported");
    if (!self_test(*k)) return fail(key_status::malformed, "its private key is damaged");
    key_load ok;
    ok.status = key_status::ok;
    const auto blob = k->public_blob();
    ok.public_blob.assign(blob.begin(), blob.end());
    ok.key = std::move(k);
    return ok;
}

// ---- files

// The blob of FILE.pub ("type base64 [comment]"), empty when it is missing or does not name a key of that type.
bytes read_public_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= 65536) {
        text.resize(std::size_t(st.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? std::size_t(n) : 0);
    }
    ::close(fd);
    const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return {};
    const std::string_view type = line.substr(0, sp);
    std::string_view b64 = line.substr(sp + 1);
    b64 = b64.substr(0, b64.find_first_of(" \r\t"));
    bytes blob(b64.size() / 4 * 3 + 3);
    std::size_t written = 0;
    if (!base64_decode(b64, blob, written)) return {};
    blob.resize(written);
    if (crypto::evp::key_type(blob) != type) return {};
    return blob;
}

std::string file_kind(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    return "a special file";
}

std::string octal_mode(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(m & 07777));
    return buf;
}

}  // namespace

// ---- private_key

private_key::private_key(private_key&& o) noexcept
    : key_(o.key_), type_(std::move(o.type_)), blob_(std::move(o.blob_)), bits_(o.bits_) {
    o.key_ = nullptr;
}

private_key& private_key::operator=(private_key&& o) noexcept {
    if (this != &o) {
        release();
        key_ = o.key_;
        o.key_ = nullptr;
        type_ = std::move(o.type_);
        blob_ = std::move(o.blob_);
        bits_ = o.bits_;
    }
    return *this;
}

private_key::~private_key() { release(); }

void private_key::release() {
    EVP_PKEY_free(key_);  // libcrypto clears private key material as it frees it
    key_ = nullptr;
}

std::optional<private_key> private_key::adopt(EVP_PKEY* raw) {
    error_queue_guard guard;
    pkey_ptr key(raw);
    if (!key) return std::nullopt;
    try {
        private_key k;
        blob_writer w;
        if (EVP_PKEY_is_a(key.get(), "ED25519")) {
            std::uint8_t pub[32];
            std::size_t n = sizeof pub;
            if (EVP_PKEY_get_raw_public_key(key.get(), pub, &n) != 1 || n != 32) return std::nullopt;
            k.type_ = "ssh-ed25519";
            w.string(k.type_);
            w.string(pub, 32);
            k.bits_ = 256;
        } else if (EVP_PKEY_is_a(key.get(), "EC")) {
            char group[64] = {};
            std::size_t glen = 0;
            if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1)
                return std::nullopt;
            const curve_info* c = curve_by_group(group);
            bn_ptr x = bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X), y = bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
            if (!c || !x || !y) return std::nullopt;
            bytes point(1 + 2 * c->coord, 0);
            point[0] = 4;
            if (BN_bn2binpad(x.get(), point.data() + 1, int(c->coord)) != int(c->coord) ||
                BN_bn2binpad(y.get(), point.data() + 1 + c->coord, int(c->coord)) != int(c->coord))
                return std::nullopt;
            k.type_ = std::string(c->ssh_name);
            w.string(k.type_);
            w.string(c->ssh_curve);
            w.string(point.data(), point.size());
            k.bits_ = c->bits;
        } else if (EVP_PKEY_is_a(key.get(), "RSA")) {
            bn_ptr n = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N), e = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E);
            if (!n || !e) return std::nullopt;
            k.bits_ = BN_num_bits(n.get());
            if (k.bits_ < rsa_min_bits || k.bits_ > rsa_max_bits || BN_num_bits(e.get()) > 64) return std::nullopt;
            k.type_ = "ssh-rsa";
            w.string(k.type_);
            if (!w.bn(e.get()) || !w.bn(n.get())) return std::nullopt;
        } else {
            return std::nullopt;
        }
        k.blob_ = std::move(w.out);
        k.key_ = key.release();
        return k;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> private_key::sign(std::string_view alg,
                                                           std::span<const std::uint8_t> data) const {
    error_queue_guard guard;
    if (!key_) return std::nullopt;
    try {
        bytes sig;
        blob_writer w;
        w.string(alg);
        if (type_ == "ssh-ed25519") {
            if (alg != type_ || !digest_sign(key_, nullptr, data, sig) || sig.size() != 64) return std::nullopt;
            w.string(sig.data(), sig.size());
        } else if (const curve_info* c = curve_by_ssh_name(type_)) {
            if (alg != type_ || !digest_sign(key_, c->md, data, sig)) return std::nullopt;
            const unsigned char* p = sig.data();
            ecdsa_sig_ptr rs(d2i_ECDSA_SIG(nullptr, &p, long(sig.size())));
            if (!rs) return std::nullopt;
            blob_writer inner;
            if (!inner.bn(ECDSA_SIG_get0_r(rs.get())) || !inner.bn(ECDSA_SIG_get0_s(rs.get()))) return std::nullopt;
            w.string(inner.out.data(), inner.out.size());
        } else if (type_ == "ssh-rsa") {
            const char* md = alg == "rsa-sha2-256"   ? "SHA256"
                             : alg == "rsa-sha2-512" ? "SHA512"
                             : alg == "ssh-rsa"      ? "SHA1"
                                                     : nullptr;
            if (!md || !digest_sign(key_, md, data, sig)) return std::nullopt;
            w.string(sig.data(), sig.size());
        } else {
            return std::nullopt;
        }
        return std::move(w.out);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- free functions

std::optional<std::vector<std::uint8_t>> bcrypt_pbkdf(std::string_view pass, std::span<const std::uint8_t> salt,
                                                      unsigned rounds, std::size_t out_len,
                                                      const std::atomic<bool>* cancel) {
    if (rounds == 0 || pass.empty() || salt.empty() || salt.size() > (std::size_t(1) << 20) || out_len == 0 ||
        out_len > bcrypt_hash_bytes * bcrypt_hash_bytes)
        return std::nullopt;
    try {
        std::vector<std::uint8_t> key(out_len);
        const std::size_t stride = (out_len + bcrypt_hash_bytes - 1) / bcrypt_hash_bytes;
        const std::size_t amt = (out_len + stride - 1) / stride;
        std::uint8_t sha_pass[sha512_bytes], sha_salt[sha512_bytes], out[bcrypt_hash_bytes], tmp[bcrypt_hash_bytes];
        bool ok =
            crypto::evp::digest(crypto::evp::hash_kind::sha512, pass.data(), pass.size(), sha_pass) == sha512_bytes;
        // One round takes milliseconds: a cancel is seen at once, and the flag costs nothing against a round.
        auto go_on = [&] { return ok && !(cancel && cancel->load(std::memory_order_relaxed)); };
        std::size_t left = out_len;
        for (std::uint32_t count = 1; go_on() && left > 0; ++count) {
            std::uint8_t count_be[4];
            crypto::store_be(count_be, count);
            crypto::evp::hash_context h(crypto::evp::hash_kind::sha512);
            h.update(salt.data(), salt.size());
            h.update(count_be, 4);
            ok = h.final(sha_salt) == sha512_bytes;
            bcrypt_hash(sha_pass, sha_salt, tmp);
            std::memcpy(out, tmp, sizeof out);
            for (unsigned i = 1; go_on() && i < rounds; ++i) {
                ok = crypto::evp::digest(crypto::evp::hash_kind::sha512, tmp, sizeof tmp, sha_salt) == sha512_bytes;
                bcrypt_hash(sha_pass, sha_salt, tmp);
                for (std::size_t j = 0; j < sizeof out; ++j) out[j] ^= tmp[j];
            }
            // The output bytes are spread over the key (each block feeds every stride-th byte), unlike PBKDF2.
            std::size_t i = 0;
            for (; i < std::min(amt, left); ++i) {
                const std::size_t dest = i * stride + (count - 1);
                if (dest >= out_len) break;
                key[dest] = out[i];
            }
            left -= i;
        }
        crypto::wipe(sha_pass, sizeof sha_pass);
        crypto::wipe(sha_salt, sizeof sha_salt);
        crypto::wipe(out, sizeof out);
        crypto::wipe(tmp, sizeof tmp);
        if (!go_on()) {
            crypto::wipe(key.data(), key.size());
            return std::nullopt;
        }
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

key_load parse_private_key(std::span<const std::uint8_t> text, std::string_view passphrase, unsigned max_rounds,
                           const std::atomic<bool>* cancel) {
    error_queue_guard guard;
    try {
        const std::string_view t = as_text(text);
        if (t.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos) {
            if (t.find("-----END OPENSSH PRIVATE KEY-----") == std::string_view::npos)
                return fail(key_status::malformed, "the key file is cut short (its END line is missing)");
            secret_bytes bin;
            if (!armour_body(t, "OPENSSH PRIVATE KEY", bin))
                return fail(key_status::malformed, "the key file is damaged");
            return parse_openssh(bin.v, passphrase, max_rounds, cancel);
        }
        if (t.find("PRIVATE KEY-----") != std::string_view::npos) return parse_pem(text, passphrase);
        if (t.find("SSH2 ENCRYPTED PRIVATE KEY") != std::string_view::npos ||
            t.find("PuTTY-User-Key-File") != std::string_view::npos)
            return fail(key_status::unsupported, "keys in this format are not supported (convert it with ssh-keygen)");
        return fail(key_status::malformed, "it is not a private key file");
    } catch (...) {
        return fail(key_status::malformed, "the key file could not be read");
    }
}

key_load load_private_key(const std::string& path, std::string_view passphrase, const std::atomic<bool>* cancel) {
    auto named = [&](key_load r) {
        r.reason = "Key file " + path + ": " + r.reason;
        return r;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return named(fail(key_status::missing, err == ENOENT ? std::string("no such file") : std::strerror(err)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return named(fail(key_status::missing, std::strerror(err)));
    }
    key_load r;
    if (!S_ISREG(st.st_mode)) {
        r = fail(key_status::malformed, "it is " + file_kind(st.st_mode) + ", not a regular file");
    } else if ((st.st_mode & 077) != 0) {
        r = fail(key_status::bad_permissions, "permissions " + octal_mode(st.st_mode) +
                                                  " are too open; a private key must not be accessible by "
                                                  "others (chmod 600 " +
                                                  path + ")");
    } else if (st.st_size > off_t(max_key_file_bytes)) {
        r = fail(key_status::malformed, "it is " + std::to_string(st.st_size) +
                                            " bytes long, too large for a key file (at most " +
                                            std::to_string(max_key_file_bytes) + " bytes)");
    } else {
        secret_bytes text(std::size_t(st.st_size) + 1);
        std::size_t got = 0;
        int read_error = 0;
        // One byte more than stat said, to notice a file that grew meanwhile.
        while (got < text.v.size()) {
            const ssize_t n = ::read(fd, text.v.data() + got, text.v.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read_error = errno;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        if (read_error != 0)
            r = fail(key_status::missing, std::strerror(read_error));
        else if (got > std::size_t(st.st_size))
            r = fail(key_status::malformed, "the file changed while it was read");
        else
            r = parse_private_key({text.v.data(), got}, passphrase, max_kdf_rounds, cancel);
    }
    ::close(fd);
    if (r.status != key_status::ok && r.public_blob.empty() && S_ISREG(st.st_mode))
        r.public_blob = read_public_file(path + ".pub");
    if (r.status != key_status::ok) r = named(std::move(r));
    return r;
}

std::vector<std::uint8_t> read_public_key_file(const std::string& path) { return read_public_file(path); }

std::vector<std::string> default_key_files() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    const std::string dir = std::string(home) + "/.ssh/";
    return {dir + "id_ed25519", dir + "id_ecdsa", dir + "id_rsa"};
}

}  // namespace ssh
