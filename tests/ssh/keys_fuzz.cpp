// libFuzzer target over the key-file parser. First byte: bit 0 gives the passphrase "pass", bit 1 armours the rest
// as an OpenSSH key (so that mutations reach the binary fields rather than the base64), else the rest is the text.
// Key derivation is held to one round (the seeds ask for one or two) to keep inputs fast. A key that loads must be
// whole: its blob, type and a signature that verifies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/evp.h"
#include "ssh/keys.h"
#include "ssh/known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    const std::uint8_t pick = data[0];
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::vector<std::uint8_t> text;
    if (pick & 2) {
        const std::string t = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + ssh::base64_encode(rest) +
                              "\n-----END OPENSSH PRIVATE KEY-----\n";
        text.assign(t.begin(), t.end());
    } else {
        text.assign(rest.begin(), rest.end());
    }
    const auto r = ssh::parse_private_key(text, (pick & 1) ? "pass" : "", 1);
    if (r.status != ssh::key_status::ok) {
        if (r.key || r.reason.empty()) __builtin_trap();
        return 0;
    }
    if (!r.key) __builtin_trap();
    const auto blob = r.key->public_blob();
    if (crypto::evp::key_type(blob) != r.key->type()) __builtin_trap();
    if (std::vector<std::uint8_t>(blob.begin(), blob.end()) != r.public_blob) __builtin_trap();
    const std::uint8_t msg[] = {1, 2, 3};
    const std::string_view alg = r.key->type() == "ssh-rsa" ? "rsa-sha2-512" : r.key->type();
    const auto sig = r.key->sign(alg, msg);
    if (!sig || !crypto::evp::verify_host_signature(alg, blob, *sig, msg)) __builtin_trap();
    return 0;
}
