// A stream of one resource of a DiskCache: reads and writes go to the file
// unchanged; destroying it closes the file and gives the resource back.
#ifndef TALK_BASE_DISK_CACHE_ADAPTER_H_
#define TALK_BASE_DISK_CACHE_ADAPTER_H_

#include <string>

#include "talk/base/stream.h"

namespace talk_base {

class DiskCache;

class DiskCacheAdapter : public StreamAdapterInterface {
 public:
  // Owns stream; cache must outlive the adapter.
  DiskCacheAdapter(DiskCache* cache, const std::string& id, size_t index,
                   StreamInterface* stream);
  ~DiskCacheAdapter() override;

 private:
  DiskCache* cache_;
  std::string id_;
  size_t index_;
};

}  // namespace talk_base

#endif  // TALK_BASE_DISK_CACHE_ADAPTER_H_
