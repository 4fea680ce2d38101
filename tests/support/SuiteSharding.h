#pragma once

namespace ovrix::test {

// Splits a sharded run (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX, as CTest sets them) by whole test
// suites instead of GoogleTest's test by test. Suites that compute a rendered sequence or a
// trained model once for all their tests (SetUpTestSuite, a function-local static) then compute
// it in one shard only, where splitting their tests made every shard that got one compute it
// again. The suites go, largest first, to the shard with the fewest tests so far, so each shard
// runs the same suites whatever the order. The run's own filter still applies; the sharding
// variables are taken out of the environment, so GoogleTest does not shard a second time.
// Call after testing::InitGoogleTest.
void shardBySuite();

}  // namespace ovrix::test
