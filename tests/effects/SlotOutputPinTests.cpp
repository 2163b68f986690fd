// The output of every slot type in every mode, pinned: defaults, then every control and detail pushed to 70 %
// of its range, then to 30 % with high quality and every alternative path switched on. A change of any sample
// of any type shows here; KV25_PRINT_PINS=1 prints the table anew.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SlotHarness.h"

namespace {

using kv25test::SlotHarness;
using kv25test::Stereo;

constexpr int kVariants = 3;

// In the order of the codes 14..55 (without 32 and 33), their modes and the three variants.
constexpr uint64_t kOutputPins[] = {
    0x20ff6b951cd8b934ull,  // 14 mode 0 variant 0
    0x50849c818baeebc0ull,  // 14 mode 0 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 0 variant 2
    0xf7b469cb5597bee2ull,  // 14 mode 1 variant 0
    0x50849c818baeebc0ull,  // 14 mode 1 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 1 variant 2
    0xb6a91ab909446dd6ull,  // 14 mode 2 variant 0
    0x50849c818baeebc0ull,  // 14 mode 2 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 2 variant 2
    0x69c03be80fdce6c5ull,  // 14 mode 3 variant 0
    0x50849c818baeebc0ull,  // 14 mode 3 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 3 variant 2
    0x3e8d095471efa011ull,  // 14 mode 4 variant 0
    0x50849c818baeebc0ull,  // 14 mode 4 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 4 variant 2
    0xc10133a88aa7606aull,  // 14 mode 5 variant 0
    0x50849c818baeebc0ull,  // 14 mode 5 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 5 variant 2
    0x7923da52aab2b1afull,  // 14 mode 6 variant 0
    0xf37fbd8c62b329a8ull,  // 14 mode 6 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 6 variant 2
    0x1ace32f8952c8c83ull,  // 14 mode 7 variant 0
    0x50849c818baeebc0ull,  // 14 mode 7 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 7 variant 2
    0xf7b469cb5597bee2ull,  // 14 mode 8 variant 0
    0x50849c818baeebc0ull,  // 14 mode 8 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 8 variant 2
    0x7d4a050e5454359dull,  // 14 mode 9 variant 0
    0x50849c818baeebc0ull,  // 14 mode 9 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 9 variant 2
    0x436449dfdcf72a6full,  // 14 mode 10 variant 0
    0x9c46d81c52e5ece1ull,  // 14 mode 10 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 10 variant 2
    0x603477dad8c77e4cull,  // 14 mode 11 variant 0
    0x50849c818baeebc0ull,  // 14 mode 11 variant 1
    0xb23beaeec0a5df45ull,  // 14 mode 11 variant 2
    0x95e0910b2990a883ull,  // 15 mode 0 variant 0
    0x95e0910b2990a883ull,  // 15 mode 0 variant 1
    0x95e0910b2990a883ull,  // 15 mode 0 variant 2
    0x95e0910b2990a883ull,  // 15 mode 1 variant 0
    0x95e0910b2990a883ull,  // 15 mode 1 variant 1
    0x95e0910b2990a883ull,  // 15 mode 1 variant 2
    0x95e0910b2990a883ull,  // 15 mode 2 variant 0
    0x95e0910b2990a883ull,  // 15 mode 2 variant 1
    0x95e0910b2990a883ull,  // 15 mode 2 variant 2
    0xfe3420cb49f70f4dull,  // 15 mode 3 variant 0
    0x95e0910b2990a883ull,  // 15 mode 3 variant 1
    0x95e0910b2990a883ull,  // 15 mode 3 variant 2
    0x95e0910b2990a883ull,  // 15 mode 4 variant 0
    0x95e0910b2990a883ull,  // 15 mode 4 variant 1
    0x95e0910b2990a883ull,  // 15 mode 4 variant 2
    0x95e0910b2990a883ull,  // 15 mode 5 variant 0
    0x95e0910b2990a883ull,  // 15 mode 5 variant 1
    0x95e0910b2990a883ull,  // 15 mode 5 variant 2
    0x95e0910b2990a883ull,  // 15 mode 6 variant 0
    0x95e0910b2990a883ull,  // 15 mode 6 variant 1
    0x95e0910b2990a883ull,  // 15 mode 6 variant 2
    0x95e0910b2990a883ull,  // 15 mode 7 variant 0
    0x95e0910b2990a883ull,  // 15 mode 7 variant 1
    0x95e0910b2990a883ull,  // 15 mode 7 variant 2
    0x95e0910b2990a883ull,  // 15 mode 8 variant 0
    0x95e0910b2990a883ull,  // 15 mode 8 variant 1
    0x95e0910b2990a883ull,  // 15 mode 8 variant 2
    0x84cd84c8b71bf3b2ull,  // 15 mode 9 variant 0
    0xb9a34b4e34f1878aull,  // 15 mode 9 variant 1
    0x95e0910b2990a883ull,  // 15 mode 9 variant 2
    0xd41888bf9635197dull,  // 16 mode 0 variant 0
    0x4bdb3c54cb307b7bull,  // 16 mode 0 variant 1
    0xd0d123cdc020775cull,  // 16 mode 0 variant 2
    0x66d9876d40de3b84ull,  // 16 mode 1 variant 0
    0xa93af533180b8e52ull,  // 16 mode 1 variant 1
    0x322730eace6d0c5cull,  // 16 mode 1 variant 2
    0x8e03bcfb2754921cull,  // 16 mode 2 variant 0
    0x926f529e13e82fccull,  // 16 mode 2 variant 1
    0x6a2cd946210f96e6ull,  // 16 mode 2 variant 2
    0xe75d8723e2e1bbddull,  // 16 mode 3 variant 0
    0xed16584e24305faeull,  // 16 mode 3 variant 1
    0x223823ce6c2d5139ull,  // 16 mode 3 variant 2
    0x4055d86073df1663ull,  // 16 mode 4 variant 0
    0xcb0f0510696b643aull,  // 16 mode 4 variant 1
    0xbc50acda4d2e6258ull,  // 16 mode 4 variant 2
    0x83bdf20a3fa637e5ull,  // 16 mode 5 variant 0
    0xb0f589a265ef0457ull,  // 16 mode 5 variant 1
    0x893eec8c275a8536ull,  // 16 mode 5 variant 2
    0xedefa19c987c300dull,  // 16 mode 6 variant 0
    0x10435e810cb98411ull,  // 16 mode 6 variant 1
    0x95e0910b2990a883ull,  // 16 mode 6 variant 2
    0xac460f93fafd7694ull,  // 17 mode 0 variant 0
    0xac460f93fafd7694ull,  // 17 mode 0 variant 1
    0xac460f93fafd7694ull,  // 17 mode 0 variant 2
    0xac460f93fafd7694ull,  // 17 mode 1 variant 0
    0xac460f93fafd7694ull,  // 17 mode 1 variant 1
    0xac460f93fafd7694ull,  // 17 mode 1 variant 2
    0xac460f93fafd7694ull,  // 17 mode 2 variant 0
    0xac460f93fafd7694ull,  // 17 mode 2 variant 1
    0xac460f93fafd7694ull,  // 17 mode 2 variant 2
    0xac460f93fafd7694ull,  // 17 mode 3 variant 0
    0xac460f93fafd7694ull,  // 17 mode 3 variant 1
    0xac460f93fafd7694ull,  // 17 mode 3 variant 2
    0xac460f93fafd7694ull,  // 17 mode 4 variant 0
    0xac460f93fafd7694ull,  // 17 mode 4 variant 1
    0xac460f93fafd7694ull,  // 17 mode 4 variant 2
    0xac460f93fafd7694ull,  // 17 mode 5 variant 0
    0xac460f93fafd7694ull,  // 17 mode 5 variant 1
    0xac460f93fafd7694ull,  // 17 mode 5 variant 2
    0x0d4b86ed2497bfa9ull,  // 18 mode 0 variant 0
    0xba3f268f2b5ef284ull,  // 18 mode 0 variant 1
    0x6888f917dfbc1228ull,  // 18 mode 0 variant 2
    0xc221b67982d42986ull,  // 18 mode 1 variant 0
    0xeaa099a133070127ull,  // 18 mode 1 variant 1
    0xcc569346784e8ebeull,  // 18 mode 1 variant 2
    0xbd6532b5bdea2b17ull,  // 18 mode 2 variant 0
    0xbe7580bd14a2d921ull,  // 18 mode 2 variant 1
    0xaf23a566c544c29bull,  // 18 mode 2 variant 2
    0x471eb55b5aaa75a8ull,  // 18 mode 3 variant 0
    0x60b8ef0d6d9064c8ull,  // 18 mode 3 variant 1
    0xf3f17510ea64b762ull,  // 18 mode 3 variant 2
    0x64d1cb679a399a10ull,  // 18 mode 4 variant 0
    0x87e7f69af43514e4ull,  // 18 mode 4 variant 1
    0x5dc305827a337dc4ull,  // 18 mode 4 variant 2
    0x2704b9dc12949e91ull,  // 18 mode 5 variant 0
    0x09264416ad1b9780ull,  // 18 mode 5 variant 1
    0x1c60367ad0200785ull,  // 18 mode 5 variant 2
    0x702393ed523a6aa5ull,  // 18 mode 6 variant 0
    0x11bdfff9aade4326ull,  // 18 mode 6 variant 1
    0x42d3c598e65237bbull,  // 18 mode 6 variant 2
    0x20a385ebb405d58eull,  // 18 mode 7 variant 0
    0x307af29eb0edf23bull,  // 18 mode 7 variant 1
    0x61960b2cb91c5a0aull,  // 18 mode 7 variant 2
    0x7fd0efb15394f208ull,  // 19 mode 0 variant 0
    0x4a124680b6ee6fa5ull,  // 19 mode 0 variant 1
    0x57bce631f2ac9821ull,  // 19 mode 0 variant 2
    0xd39497360b1bfa21ull,  // 19 mode 1 variant 0
    0xbaebeb95f4037ef9ull,  // 19 mode 1 variant 1
    0x57bce631f2ac9821ull,  // 19 mode 1 variant 2
    0xea2890690cd6bdf9ull,  // 19 mode 2 variant 0
    0xaecd865cfaec4007ull,  // 19 mode 2 variant 1
    0x57bce631f2ac9821ull,  // 19 mode 2 variant 2
    0x78ba0424d8a6f3c9ull,  // 19 mode 3 variant 0
    0x880571dfbf57b5f3ull,  // 19 mode 3 variant 1
    0x57bce631f2ac9821ull,  // 19 mode 3 variant 2
    0xa38c302a579c154aull,  // 20 mode 0 variant 0
    0x1363123f60531c81ull,  // 20 mode 0 variant 1
    0x786e9807da6c26f9ull,  // 20 mode 0 variant 2
    0x2a481b601e98f0a2ull,  // 20 mode 1 variant 0
    0xf446a19c41ea8775ull,  // 20 mode 1 variant 1
    0x26dfb0ac3eb71e42ull,  // 20 mode 1 variant 2
    0x25d91ffbd08bbcc3ull,  // 20 mode 2 variant 0
    0xdce13d32e72a12a6ull,  // 20 mode 2 variant 1
    0x10a335214b3d570cull,  // 20 mode 2 variant 2
    0xb9e2b61c62ed6562ull,  // 20 mode 3 variant 0
    0xd390b74e28d85261ull,  // 20 mode 3 variant 1
    0xcd694ad170d2291bull,  // 20 mode 3 variant 2
    0x254ad0e0b7fb0177ull,  // 20 mode 4 variant 0
    0x7f7177062210e8f6ull,  // 20 mode 4 variant 1
    0x7104c90fb3bfdb4dull,  // 20 mode 4 variant 2
    0x90d7bdf5326a5914ull,  // 21 mode 0 variant 0
    0x95e0910b2990a883ull,  // 21 mode 0 variant 1
    0x95e0910b2990a883ull,  // 21 mode 0 variant 2
    0x95e0910b2990a883ull,  // 21 mode 1 variant 0
    0x95e0910b2990a883ull,  // 21 mode 1 variant 1
    0x95e0910b2990a883ull,  // 21 mode 1 variant 2
    0x45d3c8656482592dull,  // 21 mode 2 variant 0
    0x95e0910b2990a883ull,  // 21 mode 2 variant 1
    0x95e0910b2990a883ull,  // 21 mode 2 variant 2
    0xd6dadaf004114003ull,  // 21 mode 3 variant 0
    0x95e0910b2990a883ull,  // 21 mode 3 variant 1
    0x5ec1664322ae20f3ull,  // 21 mode 3 variant 2
    0x90d7bdf5326a5914ull,  // 21 mode 4 variant 0
    0x95e0910b2990a883ull,  // 21 mode 4 variant 1
    0x95e0910b2990a883ull,  // 21 mode 4 variant 2
    0x262fb0f76fb2f228ull,  // 21 mode 5 variant 0
    0x95e0910b2990a883ull,  // 21 mode 5 variant 1
    0x95e0910b2990a883ull,  // 21 mode 5 variant 2
    0xac460f93fafd7694ull,  // 22 mode 0 variant 0
    0xac460f93fafd7694ull,  // 22 mode 0 variant 1
    0xac460f93fafd7694ull,  // 22 mode 0 variant 2
    0xac460f93fafd7694ull,  // 22 mode 1 variant 0
    0xac460f93fafd7694ull,  // 22 mode 1 variant 1
    0xac460f93fafd7694ull,  // 22 mode 1 variant 2
    0xb1374970f2507dacull,  // 23 mode 0 variant 0
    0x4d0e832d2c068489ull,  // 23 mode 0 variant 1
    0x7f56dcd270e64bbcull,  // 23 mode 0 variant 2
    0x034d9fe4e3c544d1ull,  // 23 mode 1 variant 0
    0xb247d3df87744a89ull,  // 23 mode 1 variant 1
    0xf5b22401507eb1bdull,  // 23 mode 1 variant 2
    0x99f67a8d02490791ull,  // 23 mode 2 variant 0
    0x7940395eeb734e8full,  // 23 mode 2 variant 1
    0x1b8f79746f691c33ull,  // 23 mode 2 variant 2
    0xb5c2e4bdd68d7b0aull,  // 23 mode 3 variant 0
    0x23fddc220016c397ull,  // 23 mode 3 variant 1
    0x186148dfac55b564ull,  // 23 mode 3 variant 2
    0x217c5e8a2d76ed7eull,  // 23 mode 4 variant 0
    0x68ebdf66e8a2d919ull,  // 23 mode 4 variant 1
    0xcb01a81f3f05a4e0ull,  // 23 mode 4 variant 2
    0xf573d6d144b9de70ull,  // 23 mode 5 variant 0
    0xcfec765f273c1e24ull,  // 23 mode 5 variant 1
    0xf65e434fc70d9741ull,  // 23 mode 5 variant 2
    0xf8e394d3b96164f2ull,  // 24 mode 0 variant 0
    0xcd26f1c98c14209full,  // 24 mode 0 variant 1
    0x7c8cd5a21c5ff3e0ull,  // 24 mode 0 variant 2
    0x948f78b34d56a13full,  // 24 mode 1 variant 0
    0xad37d5855e762873ull,  // 24 mode 1 variant 1
    0xb34c814329fa4fbcull,  // 24 mode 1 variant 2
    0xde18626b7f4d3d55ull,  // 24 mode 2 variant 0
    0xa430164d298a8178ull,  // 24 mode 2 variant 1
    0xe419e05936cbd602ull,  // 24 mode 2 variant 2
    0xb7b9aad1adc866eeull,  // 24 mode 3 variant 0
    0x96d8a01f90312f6dull,  // 24 mode 3 variant 1
    0xa1ba3a73a3ed458cull,  // 24 mode 3 variant 2
    0x18ca7643e6c53c80ull,  // 24 mode 4 variant 0
    0xae98031ad0f11814ull,  // 24 mode 4 variant 1
    0x038e128cc7633fa6ull,  // 24 mode 4 variant 2
    0xabde16ff5914a0b3ull,  // 25 mode 0 variant 0
    0xfe94041a66cd94bcull,  // 25 mode 0 variant 1
    0x87e42b0b45f26f2dull,  // 25 mode 0 variant 2
    0x87a5c01ccfdd7345ull,  // 25 mode 1 variant 0
    0xeb2b1126e6309a09ull,  // 25 mode 1 variant 1
    0xe297c0d51e0df64cull,  // 25 mode 1 variant 2
    0x4d10d99fbb1b8722ull,  // 25 mode 2 variant 0
    0x79414694318d80bdull,  // 25 mode 2 variant 1
    0x48dc3efd1b147933ull,  // 25 mode 2 variant 2
    0xac460f93fafd7694ull,  // 26 mode 0 variant 0
    0x1e5278b08a3745e8ull,  // 26 mode 0 variant 1
    0x17440ff0063e0e5full,  // 26 mode 0 variant 2
    0xac460f93fafd7694ull,  // 26 mode 1 variant 0
    0x6de65f2aeb3a26fbull,  // 26 mode 1 variant 1
    0x17440ff0063e0e5full,  // 26 mode 1 variant 2
    0xac460f93fafd7694ull,  // 26 mode 2 variant 0
    0x6de65f2aeb3a26fbull,  // 26 mode 2 variant 1
    0x17440ff0063e0e5full,  // 26 mode 2 variant 2
    0xac460f93fafd7694ull,  // 26 mode 3 variant 0
    0x6de65f2aeb3a26fbull,  // 26 mode 3 variant 1
    0x17440ff0063e0e5full,  // 26 mode 3 variant 2
    0xac460f93fafd7694ull,  // 26 mode 4 variant 0
    0x6de65f2aeb3a26fbull,  // 26 mode 4 variant 1
    0x17440ff0063e0e5full,  // 26 mode 4 variant 2
    0x00a5cb539a101566ull,  // 27 mode 0 variant 0
    0x31b5ab95542138aeull,  // 27 mode 0 variant 1
    0xf6fbc3cbe461834eull,  // 27 mode 0 variant 2
    0xff95d7478ca194a1ull,  // 27 mode 1 variant 0
    0x4d62a57ed8307e57ull,  // 27 mode 1 variant 1
    0xf6fbc3cbe461834eull,  // 27 mode 1 variant 2
    0x7d42d8979d8c9b9aull,  // 27 mode 2 variant 0
    0x906fcace6813c21aull,  // 27 mode 2 variant 1
    0xf6fbc3cbe461834eull,  // 27 mode 2 variant 2
    0x8f1c345cf0b22a32ull,  // 27 mode 3 variant 0
    0x906fcace6813c21aull,  // 27 mode 3 variant 1
    0xf6fbc3cbe461834eull,  // 27 mode 3 variant 2
    0x90a505ae56c9a496ull,  // 27 mode 4 variant 0
    0xef30ffd0346974ebull,  // 27 mode 4 variant 1
    0xf6fbc3cbe461834eull,  // 27 mode 4 variant 2
    0x19ba80eff2b86611ull,  // 28 mode 0 variant 0
    0xd4c4d4fb95867801ull,  // 28 mode 0 variant 1
    0xa570bcd5e6b6d1a5ull,  // 28 mode 0 variant 2
    0x9607d4624a1a28dbull,  // 28 mode 1 variant 0
    0x6e6df2f0d69bea2full,  // 28 mode 1 variant 1
    0xa570bcd5e6b6d1a5ull,  // 28 mode 1 variant 2
    0x355370b2c0291b0dull,  // 28 mode 2 variant 0
    0x69dac144e0151da3ull,  // 28 mode 2 variant 1
    0xa570bcd5e6b6d1a5ull,  // 28 mode 2 variant 2
    0xe894b250bd08c736ull,  // 28 mode 3 variant 0
    0xb099f2794c6e3edbull,  // 28 mode 3 variant 1
    0xa570bcd5e6b6d1a5ull,  // 28 mode 3 variant 2
    0x11331da1a73417f6ull,  // 29 mode 0 variant 0
    0x78c8a036b147e09full,  // 29 mode 0 variant 1
    0xd137bce8dd5fc5b2ull,  // 29 mode 0 variant 2
    0x11331da1a73417f6ull,  // 29 mode 1 variant 0
    0xea8d572704daa624ull,  // 29 mode 1 variant 1
    0x5ea68d3799886f78ull,  // 29 mode 1 variant 2
    0xac460f93fafd7694ull,  // 30 mode 0 variant 0
    0xac460f93fafd7694ull,  // 30 mode 0 variant 1
    0xac460f93fafd7694ull,  // 30 mode 0 variant 2
    0xac460f93fafd7694ull,  // 30 mode 1 variant 0
    0xac460f93fafd7694ull,  // 30 mode 1 variant 1
    0xac460f93fafd7694ull,  // 30 mode 1 variant 2
    0xac460f93fafd7694ull,  // 30 mode 2 variant 0
    0xac460f93fafd7694ull,  // 30 mode 2 variant 1
    0xac460f93fafd7694ull,  // 30 mode 2 variant 2
    0xac460f93fafd7694ull,  // 31 mode 0 variant 0
    0xac460f93fafd7694ull,  // 31 mode 0 variant 1
    0xac460f93fafd7694ull,  // 31 mode 0 variant 2
    0xac460f93fafd7694ull,  // 31 mode 1 variant 0
    0xac460f93fafd7694ull,  // 31 mode 1 variant 1
    0xac460f93fafd7694ull,  // 31 mode 1 variant 2
    0xd77eea2449e609e1ull,  // 34 mode 0 variant 0
    0x2c842b845f87c5caull,  // 34 mode 0 variant 1
    0x6b8da9cd285aa511ull,  // 34 mode 0 variant 2
    0xca53b7cc4cda92a7ull,  // 34 mode 1 variant 0
    0x95e0910b2990a883ull,  // 34 mode 1 variant 1
    0x519ff538379e58d0ull,  // 34 mode 1 variant 2
    0x0aa45b68fbd249d7ull,  // 34 mode 2 variant 0
    0xfccabdac04ca1b2full,  // 34 mode 2 variant 1
    0x047f53681512882bull,  // 34 mode 2 variant 2
    0xc1e93733fb07a4b4ull,  // 34 mode 3 variant 0
    0x8ff21f5e3726e52bull,  // 34 mode 3 variant 1
    0x2dcd8949a33402f3ull,  // 34 mode 3 variant 2
    0x1cf7971670a5ffd4ull,  // 34 mode 4 variant 0
    0x9090c0b71ee00746ull,  // 34 mode 4 variant 1
    0x26448871a1752309ull,  // 34 mode 4 variant 2
    0x4413658284b7c1fdull,  // 34 mode 5 variant 0
    0x22f8f23c9d90ce72ull,  // 34 mode 5 variant 1
    0x679093ce207cdb1bull,  // 34 mode 5 variant 2
    0xd51924e3fc89b09cull,  // 34 mode 6 variant 0
    0x5334ebc3d76942f8ull,  // 34 mode 6 variant 1
    0xc206b25ebad8aff8ull,  // 34 mode 6 variant 2
    0x9e46c5f692dea57eull,  // 35 mode 0 variant 0
    0xf310996b36799ee2ull,  // 35 mode 0 variant 1
    0xc5af910a9d410a86ull,  // 35 mode 0 variant 2
    0xac460f93fafd7694ull,  // 35 mode 1 variant 0
    0x538d4dc00592c97cull,  // 35 mode 1 variant 1
    0x68f495cdd9e623e1ull,  // 35 mode 1 variant 2
    0xa6e9218195419b13ull,  // 35 mode 2 variant 0
    0xdfa58c6e9b85100dull,  // 35 mode 2 variant 1
    0xcce87fdbb9386054ull,  // 35 mode 2 variant 2
    0xac460f93fafd7694ull,  // 35 mode 3 variant 0
    0xd978a5806b90190cull,  // 35 mode 3 variant 1
    0x0eb5ae3b73367144ull,  // 35 mode 3 variant 2
    0x2af3b3be434f8592ull,  // 35 mode 4 variant 0
    0x6b43f4eb30e09960ull,  // 35 mode 4 variant 1
    0xcd0246fe76d02bf5ull,  // 35 mode 4 variant 2
    0xe923b221c174e99full,  // 35 mode 5 variant 0
    0xd66dc3ba7810b5b9ull,  // 35 mode 5 variant 1
    0x35701dc3b30e33beull,  // 35 mode 5 variant 2
    0x293855dd63f950e9ull,  // 35 mode 6 variant 0
    0x5e20c71bdccbc618ull,  // 35 mode 6 variant 1
    0xf11cf47d08299dc1ull,  // 35 mode 6 variant 2
    0x33dc208df6f6436aull,  // 35 mode 7 variant 0
    0xfa8d640266eb54d8ull,  // 35 mode 7 variant 1
    0x77377bab14c1c3f3ull,  // 35 mode 7 variant 2
    0xf629d7d7f730e42eull,  // 35 mode 8 variant 0
    0x4763c9cf77b66288ull,  // 35 mode 8 variant 1
    0x467741783c952d8eull,  // 35 mode 8 variant 2
    0xac460f93fafd7694ull,  // 36 mode 0 variant 0
    0x80a5e017f089d310ull,  // 36 mode 0 variant 1
    0xea48f07a2c0b6132ull,  // 36 mode 0 variant 2
    0x4413658284b7c1fdull,  // 36 mode 1 variant 0
    0x08c48fc1c6a5de01ull,  // 36 mode 1 variant 1
    0x679093ce207cdb1bull,  // 36 mode 1 variant 2
    0xf9179e9f9966b445ull,  // 37 mode 0 variant 0
    0xf392106841ef74beull,  // 37 mode 0 variant 1
    0x35c2c6a470547c40ull,  // 37 mode 0 variant 2
    0x5e60404b9966b445ull,  // 37 mode 1 variant 0
    0x8ed1897b41ef74beull,  // 37 mode 1 variant 1
    0xb2296e6f70547c40ull,  // 37 mode 1 variant 2
    0x645128e3a112f398ull,  // 38 mode 0 variant 0
    0xe9ab68b05d3cb2cdull,  // 38 mode 0 variant 1
    0xbdba33f04c6a799aull,  // 38 mode 0 variant 2
    0xa15a9d48154a3118ull,  // 38 mode 1 variant 0
    0x4204a123ab80f6fbull,  // 38 mode 1 variant 1
    0x8c50c0395c60a955ull,  // 38 mode 1 variant 2
    0x446cf76d7c60c7efull,  // 38 mode 2 variant 0
    0x622bd724f147ae25ull,  // 38 mode 2 variant 1
    0x159783aaa06ba901ull,  // 38 mode 2 variant 2
    0x78d75ec0371eb8bdull,  // 38 mode 3 variant 0
    0x900e6b03522629c0ull,  // 38 mode 3 variant 1
    0x661bfc5bb51c7deaull,  // 38 mode 3 variant 2
    0x5d29545fc715e1eaull,  // 38 mode 4 variant 0
    0xff25feb0648bbe4aull,  // 38 mode 4 variant 1
    0x59064a7bc82830e6ull,  // 38 mode 4 variant 2
    0x0f8908fd09d3a05bull,  // 38 mode 5 variant 0
    0x44a77dc16ea00e67ull,  // 38 mode 5 variant 1
    0x2fba1bf1da24f704ull,  // 38 mode 5 variant 2
    0xc6db34f89b2330f9ull,  // 38 mode 6 variant 0
    0xbcfcade152dc0eb5ull,  // 38 mode 6 variant 1
    0xbfc7436bf3ce3dcaull,  // 38 mode 6 variant 2
    0x923d5edade497cd6ull,  // 38 mode 7 variant 0
    0x780f89621d47036aull,  // 38 mode 7 variant 1
    0x1928845ff25b58d1ull,  // 38 mode 7 variant 2
    0xf2ddae808e1acca6ull,  // 39 mode 0 variant 0
    0x73ffaab11ea64f8eull,  // 39 mode 0 variant 1
    0xe9060cff146ba34aull,  // 39 mode 0 variant 2
    0xf43f14a28e1acca6ull,  // 39 mode 1 variant 0
    0x3dcec0091ea64f8eull,  // 39 mode 1 variant 1
    0x0c24ac71146ba34aull,  // 39 mode 1 variant 2
    0x71df360f239a5341ull,  // 40 mode 0 variant 0
    0xc479d101af29bb12ull,  // 40 mode 0 variant 1
    0x22c246f67d4efce3ull,  // 40 mode 0 variant 2
    0x71df360f239a5341ull,  // 40 mode 1 variant 0
    0xf4e3f7ae5d1f4d8aull,  // 40 mode 1 variant 1
    0x9c834870d4ba0d6eull,  // 40 mode 1 variant 2
    0x1e3d3bcb4e1d2a03ull,  // 41 mode 0 variant 0
    0x2f3a2f9637e7afeaull,  // 41 mode 0 variant 1
    0x4a4b3d5b5d5fd058ull,  // 41 mode 0 variant 2
    0xc7a0f041663156a9ull,  // 41 mode 1 variant 0
    0xd7236b6f11bc4f49ull,  // 41 mode 1 variant 1
    0x9ef89f7c627defa4ull,  // 41 mode 1 variant 2
    0xe6e8c6cd3a83ec89ull,  // 42 mode 0 variant 0
    0x059eba857afe871bull,  // 42 mode 0 variant 1
    0x9d728d74a8bdcf0cull,  // 42 mode 0 variant 2
    0x7674737ffacde25dull,  // 43 mode 0 variant 0
    0x48fe44148efc8133ull,  // 43 mode 0 variant 1
    0x21fb9f08ece975b9ull,  // 43 mode 0 variant 2
    0x9372671cd3f4decaull,  // 44 mode 0 variant 0
    0x95e0910b2990a883ull,  // 44 mode 0 variant 1
    0x355c9c9678c164a5ull,  // 44 mode 0 variant 2
    0x9372671cd3f4decaull,  // 44 mode 1 variant 0
    0x95e0910b2990a883ull,  // 44 mode 1 variant 1
    0x61cfe35b92214a1dull,  // 44 mode 1 variant 2
    0x9372671cd3f4decaull,  // 44 mode 2 variant 0
    0x95e0910b2990a883ull,  // 44 mode 2 variant 1
    0x48b8d55ebdd899f2ull,  // 44 mode 2 variant 2
    0x43a1e05908c9ae7eull,  // 45 mode 0 variant 0
    0x95e0910b2990a883ull,  // 45 mode 0 variant 1
    0xc439b63af9943746ull,  // 45 mode 0 variant 2
    0xa1e2152784d91c54ull,  // 45 mode 1 variant 0
    0x95e0910b2990a883ull,  // 45 mode 1 variant 1
    0x593ac5607288bdaaull,  // 45 mode 1 variant 2
    0x8d987223b821d2ddull,  // 45 mode 2 variant 0
    0x95e0910b2990a883ull,  // 45 mode 2 variant 1
    0xbb6c43a4b9885a89ull,  // 45 mode 2 variant 2
    0xcf958328483799cbull,  // 45 mode 3 variant 0
    0x95e0910b2990a883ull,  // 45 mode 3 variant 1
    0x1a22dc7dc8e0e0fbull,  // 45 mode 3 variant 2
    0xee93b6153a4f978full,  // 45 mode 4 variant 0
    0x95e0910b2990a883ull,  // 45 mode 4 variant 1
    0xb4e8c73bffe6e87bull,  // 45 mode 4 variant 2
    0x4f0ad6dd8b7ee5c3ull,  // 45 mode 5 variant 0
    0x95e0910b2990a883ull,  // 45 mode 5 variant 1
    0x376a5e5693eb286dull,  // 45 mode 5 variant 2
    0xb55b45628e045a11ull,  // 46 mode 0 variant 0
    0x9f1d1cabb9d07e66ull,  // 46 mode 0 variant 1
    0xde25fe9aede59a3bull,  // 46 mode 0 variant 2
    0xb55b45628e045a11ull,  // 46 mode 1 variant 0
    0x9f1d1cabb9d07e66ull,  // 46 mode 1 variant 1
    0xdb6247e0ce1b8082ull,  // 46 mode 1 variant 2
    0x7bf5852e109b1e0eull,  // 47 mode 0 variant 0
    0x93a875d54622edcbull,  // 47 mode 0 variant 1
    0x8d0eecc4ad092b2cull,  // 47 mode 0 variant 2
    0xcd5ebc1d99b5a150ull,  // 47 mode 1 variant 0
    0x39ac595842801fe2ull,  // 47 mode 1 variant 1
    0xbcc57391c8e8694full,  // 47 mode 1 variant 2
    0x0d8e9d418d6da38cull,  // 47 mode 2 variant 0
    0x63818ef659f32f3eull,  // 47 mode 2 variant 1
    0x99cb8d893ca9ac08ull,  // 47 mode 2 variant 2
    0x40fa9143715f8176ull,  // 47 mode 3 variant 0
    0x05eaf79bedd24282ull,  // 47 mode 3 variant 1
    0x2c5a861dabaf65deull,  // 47 mode 3 variant 2
    0xa55bf834df3b3368ull,  // 47 mode 4 variant 0
    0xc110f4266404a73full,  // 47 mode 4 variant 1
    0x43ce8cb42b7a6bf9ull,  // 47 mode 4 variant 2
    0xd807e832ffc46180ull,  // 47 mode 5 variant 0
    0x5366256fcbd9f5ddull,  // 47 mode 5 variant 1
    0x1ca1a6ccfce52718ull,  // 47 mode 5 variant 2
    0x901e2c5ae71cae0full,  // 47 mode 6 variant 0
    0x05a9fe11009832d2ull,  // 47 mode 6 variant 1
    0x71c5ce8a345cf9e3ull,  // 47 mode 6 variant 2
    0x3f7f85e217edc408ull,  // 47 mode 7 variant 0
    0x11ac65f9e627bdeeull,  // 47 mode 7 variant 1
    0xdc457c01ad5be143ull,  // 47 mode 7 variant 2
    0x68673f5adf500a8aull,  // 47 mode 8 variant 0
    0x5430a6a3b1cc1033ull,  // 47 mode 8 variant 1
    0x9b2131b220edc541ull,  // 47 mode 8 variant 2
    0xcae6af8e457619ebull,  // 47 mode 9 variant 0
    0xd006a3f92ed5b7b2ull,  // 47 mode 9 variant 1
    0x0729ff0244a8640full,  // 47 mode 9 variant 2
    0xe2529ea9f918d4fbull,  // 47 mode 10 variant 0
    0x05c8af4f6d6d3b73ull,  // 47 mode 10 variant 1
    0x6f8002b4492da609ull,  // 47 mode 10 variant 2
    0x6e2d166b9cebfbd0ull,  // 47 mode 11 variant 0
    0x2b7daa6d94930152ull,  // 47 mode 11 variant 1
    0x045943f733844b85ull,  // 47 mode 11 variant 2
    0xcbec92dfb3e2b5b5ull,  // 47 mode 12 variant 0
    0xe1942c9f71e54e6full,  // 47 mode 12 variant 1
    0x8356b37da54bec75ull,  // 47 mode 12 variant 2
    0xebcd1f8dbd5d5a7eull,  // 47 mode 13 variant 0
    0x69d22decd85f1c85ull,  // 47 mode 13 variant 1
    0x9f5df1bbf3c38708ull,  // 47 mode 13 variant 2
    0xda3711c176c73e95ull,  // 48 mode 0 variant 0
    0x358b3cb9c723345bull,  // 48 mode 0 variant 1
    0x33b5ac277a1024e5ull,  // 48 mode 0 variant 2
    0x2b91f2b1eb20701aull,  // 49 mode 0 variant 0
    0xf93257cef62fa737ull,  // 49 mode 0 variant 1
    0xf6ac1bf1d58a95e8ull,  // 49 mode 0 variant 2
    0xcfe61f11b7b197b7ull,  // 50 mode 0 variant 0
    0xd45b462b3eed28daull,  // 50 mode 0 variant 1
    0x30f63c2d3b659811ull,  // 50 mode 0 variant 2
    0x814de975886606d7ull,  // 51 mode 0 variant 0
    0xe6365c344793bd07ull,  // 51 mode 0 variant 1
    0x8855352a80f17542ull,  // 51 mode 0 variant 2
    0xeac9ab144bea6ab3ull,  // 52 mode 0 variant 0
    0xd03645e8f1126a02ull,  // 52 mode 0 variant 1
    0x77e4de0b9506cf34ull,  // 52 mode 0 variant 2
    0x4143d4da81054c42ull,  // 53 mode 0 variant 0
    0x72bc34d42b5c9120ull,  // 53 mode 0 variant 1
    0xe478332080c5c2c1ull,  // 53 mode 0 variant 2
    0x69da8daddfda7e08ull,  // 54 mode 0 variant 0
    0x1379c898111a137dull,  // 54 mode 0 variant 1
    0xf7caf9ffe60ccab6ull,  // 54 mode 0 variant 2
    0xdfd87a154cc372e0ull,  // 55 mode 0 variant 0
    0x160270c5c9064426ull,  // 55 mode 0 variant 1
    0xa86c60f8f1c9483cull,  // 55 mode 0 variant 2
    0x19f90f07ebbee0d3ull,  // 55 mode 1 variant 0
    0x0a66fef6baaa3c23ull,  // 55 mode 1 variant 1
    0x7624916103233549ull,  // 55 mode 1 variant 2
    0x01dee545856fbb75ull,  // 55 mode 2 variant 0
    0x1f294a04158d9d6dull,  // 55 mode 2 variant 1
    0x6dbb95742ff300f2ull,  // 55 mode 2 variant 2
    0x029aa8d9ef9c0268ull,  // 55 mode 3 variant 0
    0xadd8c3dc5a77fe60ull,  // 55 mode 3 variant 1
    0xc0690f35a33b1bccull,  // 55 mode 3 variant 2
    0x2bac7c3ffd525398ull,  // 55 mode 4 variant 0
    0x1149c5e37583c18full,  // 55 mode 4 variant 1
    0xf43e9cbe43fecbbfull,  // 55 mode 4 variant 2
    0x6e4ad447822cc736ull,  // 55 mode 5 variant 0
    0x04e3302f4ab0884eull,  // 55 mode 5 variant 1
    0x57ece30bcb0b0617ull,  // 55 mode 5 variant 2
};

bool printing() { return std::getenv("KV25_PRINT_PINS") != nullptr; }

bool runs(int32_t code) { return code != 32 && code != 33; }  // catalogued, never run: configure maps them to 31

std::vector<int32_t> pinnedTypes() {
    std::vector<int32_t> codes;
    for (int32_t code = kv25::kFirstFxType; code <= kv25::kLastFxType; ++code)
        if (runs(code)) codes.push_back(code);
    return codes;
}

std::size_t firstPinOf(int32_t code) {
    std::size_t at = 0;
    for (int32_t c = kv25::kFirstFxType; c < code; ++c)
        if (runs(c)) at += static_cast<std::size_t>(kv25::findFxCatalogueEntry(c).modeCount * kVariants);
    return at;
}

// Every control and detail of the type at `fraction` of its range.
void push(kv25::EffectSlotSettings& s, int32_t code, float fraction) {
    const kv25::FxCatalogueEntry& entry = kv25::findFxCatalogueEntry(code);
    for (int i = 0; i < entry.controlCount; ++i) {
        const kv25::CatalogueControl& c = entry.controls[static_cast<std::size_t>(i)];
        s.controls[static_cast<std::size_t>(i)] = c.minimum + fraction * (c.maximum - c.minimum);
    }
    const kv25::FxDetailTable& details = kv25::detailTableFor(code);
    for (int i = 0; i < details.count; ++i) {
        const kv25::CatalogueControl& c = details.items[static_cast<std::size_t>(i)];
        s.details[static_cast<std::size_t>(i)] = c.minimum + fraction * (c.maximum - c.minimum);
    }
}

void switchAlternatives(kv25::EffectSlotSettings& s) {
    s.highQuality = true;
    s.shimmerGate = s.shimmerFeedback = true;
    s.echoModel = 1;
    s.fuzzVariant = 1;
    s.fuzzCircuit = 1;
    s.fuzzCircuitFlag = true;
    s.fuzzCircuitDrive = 12.0f;
    s.singleBand = true;
    s.bandGain = 6.0f;
    s.platePath = true;
    for (int i = 0; i < kv25::kPlateParameterCount; ++i) {
        const kv25::CatalogueControl& c = kv25::PlateParameterTable[static_cast<std::size_t>(i)];
        s.plateParameters[static_cast<std::size_t>(i)] = c.minimum + 0.3f * (c.maximum - c.minimum);
    }
    s.bandDynamics = s.bandDynamicsOption = true;
    for (int i = 0; i < kv25::kBandDynamicsParameterCount; ++i) {
        const kv25::CatalogueControl& c = kv25::BandDynamicsParameterTable[static_cast<std::size_t>(i)];
        s.bandDynamicsParameters[static_cast<std::size_t>(i)] = c.minimum + 0.3f * (c.maximum - c.minimum);
    }
    s.extendedCompressor = true;
    for (int i = 0; i < kv25::kCompressorParameterCount; ++i) {
        const kv25::CatalogueControl& c = kv25::CompressorParameterTable[static_cast<std::size_t>(i)];
        s.compressorParameters[static_cast<std::size_t>(i)] = c.minimum + 0.3f * (c.maximum - c.minimum);
    }
    s.stereoAmountMode = true;
    s.stereoAmount = 0.3f;
    s.dynamicsCurveOn = s.dynamicsCurveOption = true;
    for (std::size_t i = 0; i < s.dynamicsCurvePoints.size(); ++i) s.dynamicsCurvePoints[i] = -3.0f * static_cast<float>(i % 8);
    s.motionOption = true;
}

uint64_t outputOf(int32_t code, int32_t mode, int variant) {
    // A slot that holds only this type (the others would only cost preparation).
    const kv25::SlotTypeOps* ops = kv25::findSlotType(code);
    SlotHarness h(48000.0, ops != nullptr ? std::span<const kv25::SlotTypeOps>(ops, 1) : std::span<const kv25::SlotTypeOps>());
    kv25::EffectSlotSettings& s = h.configure(code, mode);
    if (variant == 1) push(s, code, 0.7f);
    if (variant == 2) {
        push(s, code, 0.3f);
        switchAlternatives(s);
    }
    h.apply();
    h.slot().reset();
    return kv25test::outputHash(h.run(kv25test::concat(kv25test::noise(2400, 0.5f, 41), Stereo(9600))));
}

class SlotOutputPin : public ::testing::TestWithParam<int32_t> {};

TEST_P(SlotOutputPin, EveryModeAndVariantIsUnchanged) {
    const int32_t code = GetParam();
    const int32_t modes = kv25::findFxCatalogueEntry(code).modeCount;
    std::size_t at = firstPinOf(code);
    for (int32_t mode = 0; mode < modes; ++mode)
        for (int variant = 0; variant < kVariants; ++variant, ++at) {
            const uint64_t hash = outputOf(code, mode, variant);
            if (printing()) {
                std::printf("    0x%016" PRIx64 "ull,  // %d mode %d variant %d\n", hash, code, mode, variant);
                continue;
            }
            ASSERT_LT(at, std::size(kOutputPins));
            EXPECT_EQ(hash, kOutputPins[at]) << "type " << code << " mode " << mode << " variant " << variant;
        }
}

TEST(SlotOutputPins, TableCoversEveryTypeModeAndVariant) {
    EXPECT_EQ(std::size(kOutputPins), firstPinOf(kv25::kLastFxType + 1));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SlotOutputPin, ::testing::ValuesIn(pinnedTypes()),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return "type" + std::to_string(i.param); });

}  // namespace
