#pragma once

#include "archive/archive.h"
#include "common/limits.h"
#include "http/server.h"

namespace velmora::server {

// The browser page behind an archived file's web link ("…/viewer#/file-viewer/<id>"): it asks for the file's
// access password, then shows an image or a PDF inline or offers the file as a download. The password travels
// only in a POST body; wrong ones are limited per file and per address.
class Viewer {
  public:
    explicit Viewer(Archive& archive);
    void addRoutes(http::Server& server);

  private:
    void open(http::Request& req, http::Response& res);
    // The file when the password is its access password; throws ServiceError while locked.
    std::optional<Archive::SharedFile> check(int64_t id, const std::string& password, const std::string& address);

    Archive& m_archive;
    AttemptLimiter m_byFileAndAddress;
    AttemptLimiter m_byFile;
    AttemptLimiter m_byAddress;
};

} // namespace velmora::server
