// Writes srp_vectors.json: SRP values computed by amazon-cognito-identity-js
// with fixed secrets. Run: node make_vectors.js <node_modules dir> > srp_vectors.json
const path = require('path');
const mods = process.argv[2];
const { AuthenticationHelper } = require(path.join(mods, 'amazon-cognito-identity-js'));
const BigInteger = require(path.join(mods, 'amazon-cognito-identity-js/lib/BigInteger.js')).default;

const cases = [
  { a: 'a1b2c3d4e5f60718293a4b5c6d7e8f9010213243546576879', B: '7b', salt: '1234567890abcdef', pool: 'abcDEF123', user: 'user@example.com', password: 'Correct-Horse-9' },
  { a: 'ff' + '13'.repeat(190), B: '9c' + 'ab'.repeat(300), salt: '9c00ff11223344556677', pool: 'Pool_1', user: 'someone', password: 'pässwörd' },
  { a: '0f' + '7e'.repeat(120), B: '3d' + 'c5'.repeat(383), salt: '7f66554433221100', pool: 'xyz', user: 'a:b', password: '' },
];

const out = [];
for (const c of cases) {
  const h = new AuthenticationHelper(c.pool);
  h.smallAValue = new BigInteger(c.a, 16);
  h.largeAValue = undefined;
  h.getLargeAValue(() => {});
  const B = new BigInteger(c.B, 16);
  const salt = new BigInteger(c.salt, 16);
  const u = h.calculateU(h.largeAValue, B);
  h.UValue = u;
  const x = new BigInteger(h.hexHash(h.padHex(salt) + h.hash(c.pool + c.user + ':' + c.password)), 16);
  let S;
  h.calculateS(x, B, (err, s) => { S = s; });
  let key;
  h.getPasswordAuthenticationKey(c.user, c.password, B, salt, (err, k) => { key = k; });
  out.push({
    a: c.a, B: c.B, salt: c.salt, pool: c.pool, user: c.user, password: c.password,
    A: h.largeAValue.toString(16), k: h.k.toString(16), u: u.toString(16), x: x.toString(16),
    S: S.toString(16), key: Buffer.from(key).toString('hex'),
  });
}
process.stdout.write(JSON.stringify(out, null, 2) + '\n');
