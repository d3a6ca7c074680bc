/*
 * Names the blocking channels and turns them into text and back; parsing compares against the same
 * texts that `toString` writes, so the two directions agree.
 */
#include "policy/blocking_channel.h"

namespace qm {

const std::array<BlockingChannel, 2>& allBlockingChannels() {
  static const std::array<BlockingChannel, 2> channels = {BlockingChannel::websites,
                                                           BlockingChannel::apps};
  return channels;
}

std::string_view toString(BlockingChannel channel) {
  switch (channel) {
    case BlockingChannel::websites: return "websites";
    case BlockingChannel::apps: return "apps";
  }
  return "websites";
}

std::optional<BlockingChannel> blockingChannelFromString(std::string_view text) {
  for (BlockingChannel channel : allBlockingChannels()) {
    if (toString(channel) == text) return channel;
  }
  // The match is exact: "Apps" or an empty text gives none.
  return std::nullopt;
}

}  // namespace qm
