#define OPENSSL_SUPPRESS_DEPRECATED
#include "srp/srp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/srp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/format.h"

namespace srp {

namespace {

// The Cognito key-derivation label followed by the byte 0x01.
constexpr const char* kCognitoLabelHex = "43616c646572612044657269766564204b657901";

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

BnCtx newCtx() { return BnCtx(BN_CTX_new()); }

BigInt dup(const BIGNUM* v) { return BigInt(BN_dup(v)); }

BigInt word(unsigned long w) {
  BigInt b = NewBigInt();
  BN_set_word(b.get(), w);
  return b;
}

}  // namespace

BigInt NewBigInt() { return BigInt(BN_new()); }

BigInt BigIntFromHex(const std::string& hex) {
  BIGNUM* b = nullptr;
  if (hex.empty() || BN_hex2bn(&b, hex.c_str()) == 0) return nullptr;
  return BigInt(b);
}

BigInt BigIntFromBytes(const Bytes& bytes) {
  return BigInt(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bytes BytesFromHex(const std::string& hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

std::string Hex(const BIGNUM* v) {
  if (BN_is_zero(v)) return "0";
  char* h = BN_bn2hex(v);
  std::string s(h);
  OPENSSL_free(h);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t i = 0;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return s.substr(i);
}

const std::map<int, prime_field>& pflist() {
  static const std::map<int, prime_field> table = [] {
    std::map<int, prime_field> t;
    const std::pair<int, unsigned long> groups[] = {{1024, 2}, {1536, 2}, {2048, 2}, {3072, 2},
                                                    {4096, 5}, {6144, 5}, {8192, 5}};
    for (auto [bits, g] : groups) {
      const SRP_gN* gn = SRP_get_default_gN(std::to_string(bits).c_str());
      if (!gn) std::abort();
      t.emplace(bits, prime_field{word(g), dup(gn->N)});
    }
    return t;
  }();
  return table;
}

std::string padHex(const BIGNUM* v) {
  std::string h = Hex(v);
  if (h.size() % 2 == 1) return "0" + h;
  if (std::string("89abcdef").find(h[0]) != std::string::npos) return "00" + h;
  return h;
}

Bytes randbytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    std::fflush(stdout);
    std::fputs("Random source is broken!\n", stderr);
    std::exit(1);
  }
  return out;
}

BigInt randlong(int bits) {
  size_t n = static_cast<size_t>(bits / 8);
  if (bits % 8 == 0) ++n;
  Bytes b = randbytes(n);
  BigInt v = BigIntFromBytes(b);
  OPENSSL_cleanse(b.data(), b.size());
  return v;
}

Bytes hashbyte(const std::vector<Bytes>& parts) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (const auto& p : parts) SHA256_Update(&ctx, p.data(), p.size());
  Bytes out(32);
  SHA256_Final(out.data(), &ctx);
  return out;
}

BigInt hashint(const std::vector<Bytes>& parts) { return BigIntFromBytes(hashbyte(parts)); }

Bytes _hmac(const Bytes& key, const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const auto& p : parts) joined.insert(joined.end(), p.begin(), p.end());
  Bytes out(32);
  unsigned int len = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), joined.data(), joined.size(), out.data(), &len);
  OPENSSL_cleanse(joined.data(), joined.size());
  return out;
}

Client::Client() = default;

platform::Status Client::init(int bits) {
  BigInt a = randlong(bits);
  return initWithSecret(bits, a.get());
}

platform::Status Client::initWithSecret(int bits, const BIGNUM* a) {
  auto it = pflist().find(bits);
  if (it == pflist().end()) return platform::Status::Fail(platform::Sprintf("Invalid bits: %d", bits));
  g_ = dup(it->second.g.get());
  N_ = dup(it->second.N.get());
  a_ = dup(a);
  A_ = NewBigInt();
  BnCtx ctx = newCtx();
  BN_mod_exp(A_.get(), g_.get(), a_.get(), N_.get(), ctx.get());
  k_ = hashint({BytesFromHex(platform::Sprintf("00%s0%s", Hex(N_.get()), Hex(g_.get())))});
  return platform::Status::Ok();
}

platform::Result<Bytes> Client::HKDF(const Bytes& salt, const BIGNUM* B, const std::string& info) const {
  auto d = Derive(salt, B, info);
  if (!d) return d.error();
  return std::move(d.value().key);
}

platform::Result<Derivation> Client::Derive(const Bytes& salt, const BIGNUM* B, const std::string& info) const {
  using R = platform::Result<Derivation>;
  BnCtx ctx = newCtx();
  BigInt r = NewBigInt();
  BN_mod(r.get(), B, N_.get(), ctx.get());
  if (BN_is_zero(r.get()))
    return R::Fail(platform::Sprintf("Invalid server public key B=%s", Hex(B)));

  BigInt u = hashint({BytesFromHex(padHex(A_.get()) + padHex(B))});
  if (BN_is_zero(u.get())) return R::Fail("Invalid server public key u");
  if (salt.empty()) return R::Fail("Invalid salt: empty");

  Bytes s = salt;
  if (s[0] >= 0x80) s.insert(s.begin(), 0x00);
  Bytes infoBytes(info.begin(), info.end());
  Bytes infoHash = hashbyte({infoBytes});
  OPENSSL_cleanse(infoBytes.data(), infoBytes.size());
  BigInt x = hashint({s, infoHash});

  // S = ((B - k * g^x) mod N) ^ (a + u*x) mod N
  BigInt gx = NewBigInt(), kgx = NewBigInt(), base = NewBigInt(), ux = NewBigInt(), exp = NewBigInt(),
         S = NewBigInt();
  BN_mod_exp(gx.get(), g_.get(), x.get(), N_.get(), ctx.get());
  BN_mod_mul(kgx.get(), k_.get(), gx.get(), N_.get(), ctx.get());
  BN_mod_sub(base.get(), B, kgx.get(), N_.get(), ctx.get());
  BN_mul(ux.get(), u.get(), x.get(), ctx.get());
  BN_add(exp.get(), a_.get(), ux.get());
  BN_mod_exp(S.get(), base.get(), exp.get(), N_.get(), ctx.get());
  if (BN_is_zero(S.get())) return R::Fail("Invalid server public key S");

  Bytes uBytes = BytesFromHex(padHex(u.get()));
  Bytes sBytes = BytesFromHex(padHex(S.get()));
  Bytes prk = _hmac(uBytes, {sBytes});
  Bytes okm = _hmac(prk, {BytesFromHex(kCognitoLabelHex)});
  OPENSSL_cleanse(sBytes.data(), sBytes.size());
  OPENSSL_cleanse(prk.data(), prk.size());
  okm.resize(16);
  return Derivation{std::move(u), std::move(x), std::move(S), std::move(okm)};
}

}  // namespace srp
