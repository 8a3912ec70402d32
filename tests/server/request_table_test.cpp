// The request table: one row per request code of the protocol, and the
// rows that change databases or stop the server are administration.
#include "requests.h"

#include "msql_protocol.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(RequestTable, OneRowPerCodeAndAdministrationWhereItBelongs) {
  const std::set<int> administration = {reqCreateDb, reqDropDb, reqReloadAcls,
                                        reqShutdown, reqMoveDb, reqCopyDb};
  size_t count = 0;
  const RequestRow *rows = requestTable(&count);
  std::set<int> codes;
  std::set<std::string> names;
  for (size_t i = 0; i < count; i++) {
    const RequestRow &r = rows[i];
    EXPECT_TRUE(codes.insert(r.code).second) << "second row for " << r.code;
    ASSERT_NE(r.name, nullptr) << r.code;
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_NE(r.handler, nullptr) << r.name;
    // Both sides are booleans, so an administration row without its text fails, and so does an
    // ordinary row with one.
    EXPECT_EQ(r.adminWhat != nullptr, administration.count(r.code) > 0) << r.name;
    EXPECT_EQ(r.badArguments != nullptr, r.arguments == ArgumentShape::TwoNames)
        << r.name;
    // Compares addresses, so findRequest must hand back the row inside the table and not a copy of
    // it.
    EXPECT_EQ(findRequest(r.code), &r) << r.name;
  }
  // Takes the codes from reqClose to reqCopyDb as one range without gaps. As the codes are
  // distinct, a count equal to that span leaves no room for a row outside it.
  for (int code = reqClose; code <= reqCopyDb; code++)
    EXPECT_EQ(codes.count(code), 1u) << "no row for request " << code;
  EXPECT_EQ(count, (size_t)(reqCopyDb - reqClose + 1));
  for (int code : {0, -1, reqCopyDb + 1, 99, 999999})
    EXPECT_EQ(findRequest(code), nullptr) << code;
}

} // namespace
