// How the configuration file is found in the installation directory.  This
// executable is built with its own copy of the client library whose
// installation directory is a folder of the build tree, so the tests can
// put files there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "child.h"
#include "dbclient.h"
#include "scripted_peer.h"

using namespace testpeer;

namespace {

const std::string kInstDir = DBCLIENT_INST_DIR;

class InstDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    removeTree(kInstDir);
    ASSERT_EQ(mkdir(kInstDir.c_str(), 0755), 0);
    scratch = makeTempDir();
    envFile = writeFile(scratch, "env.conf", "[general]\ntcp_port 2000\n");
  }
  void TearDown() override {
    removeTree(kInstDir);
    removeTree(scratch);
  }
  // The tcp_port that a load in a fresh process ends with, and the load's
  // result, as "result port".
  std::string portAfter(const char *name) {
    ChildResult r = runChild(scratch, [&] {
      setenv("MSQL_CONF_FILE", envFile.c_str(), 1);
      int rc = msqlLoadConfigFile(name);
      printf("%d %d\n", rc, msqlGetIntConf("general", "tcp_port"));
      return 0;
    });
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
  }
  std::string scratch, envFile;
};

TEST_F(InstDirTest, DefaultFileWinsOverMsqlConfFile) {
  writeFile(kInstDir, "msql.conf", "[general]\ntcp_port 3000\n");
  EXPECT_EQ(portAfter(nullptr), "0 3000\n");
}

TEST_F(InstDirTest, MsqlConfFileIsTheFallback) {
  EXPECT_EQ(portAfter(nullptr), "0 2000\n");
}

TEST_F(InstDirTest, NamedFileIsLookedForInTheInstallationDirectoryFirst) {
  // DIR/name before DIR/name.conf before the name as given; the name alone
  // (relative to the working directory) does not exist here.
  writeFile(kInstDir, "site", "[general]\ntcp_port 4000\n");
  writeFile(kInstDir, "site.conf", "[general]\ntcp_port 5000\n");
  EXPECT_EQ(portAfter("site"), "0 4000\n");
  removeTree(kInstDir + "/site");
  EXPECT_EQ(portAfter("site"), "0 5000\n");
}

TEST_F(InstDirTest, PercentIExpandsToTheInstallationDirectory) {
  ChildResult r = runChild(scratch, [] {
    printf("%s\n", msqlGetCharConf("general", "unix_port"));
    return 0;
  });
  EXPECT_EQ(r.out, kInstDir + "/msql2.sock\n");
}

}  // namespace
