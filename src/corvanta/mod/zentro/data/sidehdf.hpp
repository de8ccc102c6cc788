// The SQL result cache: fetch data by SQL, and store the basic information held in the
// platform's PostgreSQL database as local files, so the service is asked once per text.
#pragma once

#include <functional>
#include <string>

#include "host/frame.hpp"

namespace corvanta::mod::zentro::data {

// The remote call behind a miss: the request "sidehdf" with `sql` set to the query's
// Base64 text, answering with the result table.
using SqlFetch = std::function<host::Frame(const std::string& sql_base64)>;

// The request through the process's service client.
SqlFetch service_fetch();

class SideHdf {
 public:
  // `path` is INFO_PATH joined with "extra_store.h5"; nothing is touched.
  explicit SideHdf(SqlFetch fetch = service_fetch());

  const std::string path;

  // Entering the store as a context: makes the folder and its parents when missing.
  SideHdf& enter();
  // Leaving it does nothing; errors raised inside pass on.
  void exit() {}

  // The stored table of `sql`, or, only when no file holds it, the service's answer,
  // stored first and then returned as the service gave it. A file that holds no readable
  // table is removed and the service asked.
  host::Frame read(const std::string& sql) const;

  // The Base64 text of an SQL text (its UTF-8 bytes, standard alphabet, padded).
  static std::string sql_base64(const std::string& sql);
  // The result file's name: the MD5 of the Base64 text, 32 lower-case hex digits.
  static std::string key(const std::string& sql);

 private:
  SqlFetch fetch_;
};

}  // namespace corvanta::mod::zentro::data
