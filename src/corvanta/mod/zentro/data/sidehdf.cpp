#include "corvanta/mod/zentro/data/sidehdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "host/base64.hpp"
#include "host/error.hpp"
#include "host/feather.hpp"
#include "host/file.hpp"
#include "host/md5.hpp"

namespace corvanta::mod::zentro::data {

SqlFetch service_fetch() {
  return [](const std::string& sql_base64) {
    utils::Reply reply = utils::zt_api().call("sidehdf", host::Dict{{"sql", sql_base64}});
    auto* frame = std::get_if<host::Frame>(&reply);
    if (frame == nullptr) throw host::TypeError("the reply to sidehdf is not a data frame");
    return std::move(*frame);
  };
}

SideHdf::SideHdf(SqlFetch fetch) : path(join_path(setting().INFO_PATH, "extra_store.h5")), fetch_(std::move(fetch)) {}

SideHdf& SideHdf::enter() {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw host::OSError("[Errno {}] {}: '{}'", error.value(), error.message(), path);
  return *this;
}

std::string SideHdf::sql_base64(const std::string& sql) { return host::base64_encode(sql); }

std::string SideHdf::key(const std::string& sql) { return host::md5_hex(sql_base64(sql)); }

host::Frame SideHdf::read(const std::string& sql) const {
  std::string file = path + "/" + key(sql);
  // A missing file is a miss, and so is a file that holds no readable table (cut short or
  // damaged), which is removed first: kept, it would stand for the query for good. Any
  // other failure to read the file reaches the caller. Without blocking: a FIFO in its
  // place is then refused, not waited on.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    const std::string bytes = host::read_regular_file(file);
    try {
      return host::feather::read(bytes, file);
    } catch (const host::Error& error) {
      if (!error.is(host::ErrorKind::ValueError)) throw;
    }
    // Should the removal fail, the write of the service's answer below reports it.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  } else if (errno != ENOENT) {
    throw host::os_error("read", file);
  }
  host::Frame table = fetch_(sql_base64(sql));
  host::feather::write_file(file, table);
  return table;
}

}  // namespace corvanta::mod::zentro::data
