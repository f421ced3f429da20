#include "build_paths.h"
#include "srp/srp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using srp::BigInt;
using srp::BigIntFromHex;
using srp::Bytes;
using srp::BytesFromHex;
using srp::Hex;

std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

TEST(Srp, PadHex) {
  const std::pair<unsigned long, const char*> cases[] = {
      {0, "00"}, {5, "05"}, {15, "0f"}, {128, "0080"}, {255, "00ff"}, {4096, "1000"}, {4660, "1234"}, {43981, "00abcd"}};
  for (auto [v, want] : cases) {
    BigInt b = srp::NewBigInt();
    BN_set_word(b.get(), v);
    EXPECT_EQ(srp::padHex(b.get()), want) << v;
  }
}

TEST(Srp, MatchesCognitoVectors) {
  std::ifstream f(std::string(CORBELIX_SOURCE_DIR) + "/tests/srp/srp_vectors.json");
  ASSERT_TRUE(f) << "missing vectors";
  auto vectors = nlohmann::json::parse(f);
  ASSERT_FALSE(vectors.empty());
  for (const auto& c : vectors) {
    SCOPED_TRACE(c["salt"].get<std::string>());
    srp::Client client;
    BigInt a = BigIntFromHex(c["a"]);
    ASSERT_TRUE(client.initWithSecret(3072, a.get()).ok());
    EXPECT_EQ(Hex(client.A()), c["A"].get<std::string>());
    EXPECT_EQ(Hex(client.k()), c["k"].get<std::string>());
    BigInt B = BigIntFromHex(c["B"]);
    std::string info = c["pool"].get<std::string>() + c["user"].get<std::string>() + ":" + c["password"].get<std::string>();
    auto d = client.Derive(BytesFromHex(c["salt"]), B.get(), info);
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(Hex(d->u.get()), c["u"].get<std::string>());
    EXPECT_EQ(Hex(d->x.get()), c["x"].get<std::string>());
    EXPECT_EQ(Hex(d->S.get()), c["S"].get<std::string>());
    EXPECT_EQ(hexOf(d->key), c["key"].get<std::string>());
    auto key = client.HKDF(BytesFromHex(c["salt"]), B.get(), info);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(hexOf(*key), c["key"].get<std::string>());
  }
}

TEST(Srp, RefusesBadServerValues) {
  srp::Client client;
  ASSERT_TRUE(client.init(3072).ok());
  BN_CTX* ctx = BN_CTX_new();
  BigInt zero = srp::NewBigInt();
  BigInt n = BigInt(BN_dup(client.N()));
  BigInt twoN = srp::NewBigInt();
  BN_add(twoN.get(), client.N(), client.N());
  for (const BIGNUM* B : {zero.get(), n.get(), twoN.get()}) {
    auto r = client.HKDF({0x01, 0x02}, B, "pooluser:pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Invalid server public key B=" + Hex(B));
  }
  EXPECT_EQ(client.HKDF({0x01}, zero.get(), "x").error().message, "Invalid server public key B=0");
  BigInt one = srp::NewBigInt();
  BN_one(one.get());
  EXPECT_FALSE(client.HKDF({}, one.get(), "x").ok());
  BN_CTX_free(ctx);
}

TEST(Srp, GroupsAndRandom) {
  srp::Client client;
  auto st = client.init(3000);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "Invalid bits: 3000");
  for (int bits : {1024, 1536, 2048, 3072, 4096, 6144, 8192}) {
    ASSERT_TRUE(client.init(bits).ok()) << bits;
    EXPECT_EQ(BN_num_bits(client.N()), bits);
  }
  EXPECT_EQ(Hex(srp::pflist().at(3072).g.get()), "2");
  EXPECT_EQ(Hex(srp::pflist().at(8192).g.get()), "5");

  // 3072 bits draw 385 bytes; k hashes 0x00, N's 384 bytes and 0x02.
  BigInt r = srp::randlong(3072);
  EXPECT_LE(BN_num_bytes(r.get()), 385);
  ASSERT_TRUE(client.init(3072).ok());
  Bytes kin(1, 0x00);
  Bytes nb(BN_num_bytes(client.N()));
  BN_bn2bin(client.N(), nb.data());
  kin.insert(kin.end(), nb.begin(), nb.end());
  kin.push_back(0x02);
  EXPECT_EQ(kin.size(), 386u);
  EXPECT_EQ(Hex(client.k()), Hex(srp::hashint({kin}).get()));
  EXPECT_EQ(srp::randbytes(16).size(), 16u);
}

// A server side of the exchange: both sides reach the same key for the
// right password and different keys for a wrong one.
TEST(Srp, FullExchangeWithServer) {
  const std::string pool = "PoolX", user = "alice";
  Bytes salt = srp::randbytes(16);
  auto infoOf = [&](const std::string& pw) { return pool + user + ":" + pw; };
  srp::Client client;
  ASSERT_TRUE(client.init(3072).ok());
  const BIGNUM* N = client.N();
  const BIGNUM* g = client.g();
  BN_CTX* ctx = BN_CTX_new();

  // verifier v = g^x for the registered password
  Bytes s = salt;
  if (s[0] >= 0x80) s.insert(s.begin(), 0);
  std::string inf = infoOf("secret");
  BigInt x = srp::hashint({s, srp::hashbyte({Bytes(inf.begin(), inf.end())})});
  BigInt v = srp::NewBigInt(), b = srp::randlong(3072), gb = srp::NewBigInt(), kv = srp::NewBigInt(),
         B = srp::NewBigInt();
  BN_mod_exp(v.get(), g, x.get(), N, ctx);
  BN_mod_exp(gb.get(), g, b.get(), N, ctx);
  BN_mod_mul(kv.get(), client.k(), v.get(), N, ctx);
  BN_mod_add(B.get(), kv.get(), gb.get(), N, ctx);

  // server S = (A * v^u)^b
  Bytes uin = BytesFromHex(srp::padHex(client.A()) + srp::padHex(B.get()));
  BigInt u = srp::hashint({uin});
  BigInt vu = srp::NewBigInt(), Avu = srp::NewBigInt(), S = srp::NewBigInt();
  BN_mod_exp(vu.get(), v.get(), u.get(), N, ctx);
  BN_mod_mul(Avu.get(), client.A(), vu.get(), N, ctx);
  BN_mod_exp(S.get(), Avu.get(), b.get(), N, ctx);
  Bytes prk = srp::_hmac(BytesFromHex(srp::padHex(u.get())), {BytesFromHex(srp::padHex(S.get()))});
  Bytes label = BytesFromHex("43616c646572612044657269766564204b657901");
  Bytes serverKey = srp::_hmac(prk, {label});
  serverKey.resize(16);
  BN_CTX_free(ctx);

  auto good = client.HKDF(salt, B.get(), infoOf("secret"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, serverKey);
  auto bad = client.HKDF(salt, B.get(), infoOf("wrong"));
  ASSERT_TRUE(bad.ok());
  EXPECT_NE(*bad, serverKey);
}

}  // namespace
