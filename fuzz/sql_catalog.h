// sql_catalog.h - a fixed catalog for the SQL fuzz targets: the binder's
// view of two small tables, t (every column type, a unique index on s and
// one on (n, d)) and w, and one index, ti on t.
#ifndef FUZZ_SQL_CATALOG_H
#define FUZZ_SQL_CATALOG_H

#include <strings.h>

#include <string>
#include <vector>

#include "bind.h"

class FuzzCatalog : public sqlx::CatalogView {
 public:
  FuzzCatalog() {
    t_ = {"t",
          {{"k", {INT_TYPE, 0}, true},
           {"n", {INT_TYPE, 0}, false},
           {"u", {UINT_TYPE, 0}, false},
           {"r", {REAL_TYPE, 0}, false},
           {"m", {MONEY_TYPE, 0}, false},
           {"s", {CHAR_TYPE, 20}, false},
           {"x", {TEXT_TYPE, 200}, false},
           {"d", {DATE_TYPE, 0}, false},
           {"h", {TIME_TYPE, 0}, false}}};
    w_ = {"w", {{"k", {INT_TYPE, 0}, false}, {"s", {CHAR_TYPE, 8}, false}}};
  }
  const sqlx::CatalogTable *table(const std::string &name) override {
    if (strcasecmp(name.c_str(), "t") == 0) return &t_;
    if (strcasecmp(name.c_str(), "w") == 0) return &w_;
    return nullptr;
  }
  const std::vector<std::vector<std::string>> &
  uniqueIndexes(const sqlx::CatalogTable &table) override {
    static const std::vector<std::vector<std::string>> none, ofT = {{"s"}, {"n", "d"}};
    return &table == &t_ ? ofT : none;
  }
  bool tableNames(std::vector<std::string> *out) override {
    *out = {"t", "w"};
    return true;
  }
  std::vector<std::string> indexColumns(const sqlx::CatalogTable &table,
                                        const std::string &index) override {
    if (&table == &t_ && strcasecmp(index.c_str(), "ti") == 0) return {"k"};
    return {};
  }
  std::string nameKind(const std::string &name, std::string *owner) override {
    if (strcasecmp(name.c_str(), "ti") == 0) {
      *owner = "t";
      return "index";
    }
    return table(name) ? "table" : "";
  }

 private:
  sqlx::CatalogTable t_, w_;
};

#endif // FUZZ_SQL_CATALOG_H
