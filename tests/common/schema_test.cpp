// The url schema's tables: each statement makes, or indexes, the table
// it is listed under, and no name is listed twice, so that a table added
// to the list is made and checked under the name its readers look for.
#include "schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using urlstat::schema::Table;

void expectConsistent(const Table &t, std::set<std::string> *names,
                      std::set<std::string> *indexes) {
  EXPECT_TRUE(names->insert(t.name).second) << t.name << " is listed twice";
  EXPECT_EQ(t.create.rfind("create table " + std::string(t.name) + " (", 0), 0u)
      << t.create;
  for (const std::string &index : t.indexes) {
    EXPECT_NE(index.find(" on " + std::string(t.name) + " ("), std::string::npos)
        << index << " is not on " << t.name;
    size_t at = index.find("index ") + 6;
    std::string name = index.substr(at, index.find(' ', at) - at);
    EXPECT_TRUE(indexes->insert(name).second) << "index " << name << " twice";
  }
}

TEST(Schema, EveryStatementIsOnTheTableItIsListedUnder) {
  std::set<std::string> names, indexes;
  expectConsistent(urlstat::schema::urlTable(), &names, &indexes);
  for (const Table &t : urlstat::schema::importTables())
    expectConsistent(t, &names, &indexes);
  for (const char *name :
       {urlstat::schema::kUrlDay, urlstat::schema::kUrlMonth, urlstat::schema::kSiteDay,
        urlstat::schema::kImportState, urlstat::schema::kImportSource})
    EXPECT_EQ(names.count(name), 1u) << name << " is made by no entry";
}

} // namespace
