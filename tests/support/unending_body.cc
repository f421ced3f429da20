#include "unending_body.h"

#include <memory>

namespace testsupport {

void TrickleBody(httplib::Response& res, const std::string& contentType, std::chrono::milliseconds every,
                 StopWait wait) {
  res.set_content_provider(1000000, contentType,
                           [every, wait](size_t, size_t, httplib::DataSink& sink) {
                             if (!wait(every)) return false;
                             return sink.write("x", 1);
                           });
}

void EndlessBody(httplib::Response& res, const std::string& contentType, StopWait wait) {
  auto chunk = std::make_shared<std::string>(64 * 1024, 'x');
  res.set_chunked_content_provider(contentType, [chunk, wait](size_t, httplib::DataSink& sink) {
    if (!wait(std::chrono::milliseconds(0))) return false;
    return sink.write(chunk->data(), chunk->size());
  });
}

}  // namespace testsupport
