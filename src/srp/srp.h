// Client side of SRP-6a in the form the Cognito user pools' USER_SRP_AUTH
// flow expects: the client's values and the 16-byte key derived from the
// server's challenge.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace srp {

using Bytes = std::vector<uint8_t>;

// An owned OpenSSL big number.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BigInt = std::unique_ptr<BIGNUM, BnFree>;

BigInt NewBigInt();
BigInt BigIntFromHex(const std::string& hex);
BigInt BigIntFromBytes(const Bytes& bytes);
// Two hex digits a byte, leading zero bytes kept; a last odd digit is dropped.
Bytes BytesFromHex(const std::string& hex);
// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string Hex(const BIGNUM* v);

struct prime_field {
  BigInt g;
  BigInt N;
};

// The groups by size in bits.
const std::map<int, prime_field>& pflist();

// Hexadecimal text of even length that reads as a non-negative signed
// big-endian number.
std::string padHex(const BIGNUM* v);

// bits/8 random bytes (one more when bits is a multiple of 8) as a
// non-negative integer.
BigInt randlong(int bits);
// n bytes from the cryptographic random source; ends the run with
// "Random source is broken!" when it fails.
Bytes randbytes(size_t n);

Bytes hashbyte(const std::vector<Bytes>& parts);
BigInt hashint(const std::vector<Bytes>& parts);
Bytes _hmac(const Bytes& key, const std::vector<Bytes>& parts);

// The values of one key derivation.
struct Derivation {
  BigInt u, x, S;
  Bytes key;  // 16 bytes
};

// One sign-in's client state.
class Client {
 public:
  Client();
  // Chooses the group, draws a and computes A and k.
  platform::Status init(int bits);
  // The same with a given secret exponent, for reproducible vectors.
  platform::Status initWithSecret(int bits, const BIGNUM* a);
  // The 16-byte key for the server's salt and public value B, and the
  // password information (pool name, user name, ":", password).
  platform::Result<Bytes> HKDF(const Bytes& salt, const BIGNUM* B, const std::string& info) const;
  // HKDF with the intermediate values kept.
  platform::Result<Derivation> Derive(const Bytes& salt, const BIGNUM* B, const std::string& info) const;

  const BIGNUM* g() const { return g_.get(); }
  const BIGNUM* N() const { return N_.get(); }
  const BIGNUM* A() const { return A_.get(); }
  const BIGNUM* k() const { return k_.get(); }

 private:
  BigInt g_, N_, a_, A_, k_;
};

}  // namespace srp
