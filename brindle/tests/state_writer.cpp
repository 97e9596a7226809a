// A second process for the state-file tests: adds 1 to the show counts of
// "shared" and of its own id, `rounds` times, each in its own update.
#include <brindle/store.hpp>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::filesystem::path state = argv[1];
  const std::string own = argv[2];
  const int rounds = std::atoi(argv[3]);
  for (int i = 0; i < rounds; ++i) {
    brindle::update_store(state, [&](brindle::StoreData& d) {
      ++d.feedback_reply_show_counts["shared"];
      ++d.feedback_reply_show_counts[own];
      d.feedback_seen_announcement_ids.push_back(own + "-" + std::to_string(i));
    });
  }
  return 0;
}
