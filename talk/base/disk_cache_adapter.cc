#include "talk/base/disk_cache_adapter.h"

#include "talk/base/disk_cache.h"

namespace talk_base {

DiskCacheAdapter::DiskCacheAdapter(DiskCache* cache, const std::string& id,
                                   size_t index, StreamInterface* stream)
    : StreamAdapterInterface(stream), cache_(cache), id_(id), index_(index) {}

DiskCacheAdapter::~DiskCacheAdapter() {
  // Closed first, so that the size the cache counts is the final one.
  if (stream())
    stream()->Close();
  cache_->ReleaseResource(id_, index_);
}

}  // namespace talk_base
