/*
 * Maps a selector index to three things: the size of the digit file a whole run writes, how many
 * of its leading decimals are exact, and the digest of those leading bytes. Any index outside the
 * listed cases returns an empty ExactPrefix.
 */
#include "apps/pi_digests.h"

namespace apps {

ExactPrefix NoxelExactPrefix(int choice) {
  // Requested digits + 24 decimals, all exact.
  switch (choice) {
    // Choice 0: 10,024 decimals plus "3." make a 10,026-byte file, and all 10,024 decimals are
    // checked.
    case 0: return {10'026, 10'024, "aa57022ef8cae84d60a66a75d55c7ee74cfba3fcf4d6877902b5fb04c18ef7ea"};
    case 1: return {30'026, 30'024, "0b907bf410081eccda60a2e592f68b68b8c76fcce6c8820b39acac68a13c437b"};
    case 2: return {100'026, 100'024, "717f717364c79c4d49db1b0e15c25cdd2145b60b7ab9d3d846fc25ca423145f5"};
    case 3: return {300'026, 300'024, "d0661b9be2a331f9f47f42629f1e34d5013f4899a428978e5a7df48e894c00d0"};
    // Typed text (-1) shares choice 4's entry.
    case 4:
    case -1: return {1'000'026, 1'000'024, "b5658d308e8e7bd8d84e4af586a0aebf7e10dca155fe7691203267000ae3bba5"};
    default: return {};
  }
}

ExactPrefix Noxel2mExactPrefix(int choice) {
  // 2·FullLength − 2 bytes; all but the last 16 of the 2·FullLength − 4
  // decimals are exact.
  switch (choice) {
    // Here typed text (-1) has its own, smaller entry, unlike Noxel's.
    case -1: return {65'534, 65'516, "2976c6cf3766fdb1f98c69c6709eb925171723cb3e3d84547ffa02451140a544"};
    // 131,070 bytes hold "3." plus 131,068 decimals; dropping the last 16 leaves 131,052 to check.
    case 0: return {131'070, 131'052, "5a8d0500b24a0539a61ff8c2b7864f05a60fc9e995bfc1fad03cb9586fd0de9e"};
    case 1: return {262'142, 262'124, "21ed5481a8e139735766785907b587c856a93293ae53f7d436fc4ec8900ec3ed"};
    case 2: return {524'286, 524'268, "ce00c8e94027bfac09776b1b92f2510d79d466c7ca4281cac12a7e3199411dcd"};
    case 3: return {1'048'574, 1'048'556, "0be5b1174589eb6df4ea809f835ba7b4f18716a8a76684c567ca19b98d28d5e2"};
    case 4: return {2'097'150, 2'097'132, "5616b36a0800a584402fe402fe6d671c93cf515cec5e4bfa730cf29a39f6e5e6"};
    default: return {};
  }
}

}  // namespace apps
