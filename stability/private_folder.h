// The private folder of a stability test: mkdtemp("noxel-stability.XXXXXX")
// under the test's parent folder, with a file "lock" that its controller
// holds locked (flock) for the life of the test.  A folder whose lock is free
// belongs to a controller that is gone (killed, or its machine stopped):
// the next test under the same parent removes it.  A folder without a lock
// file is left alone (a test that has just made it, or one of another
// program).
#pragma once

#include <string>

namespace stability {

class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder();  // Remove()
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Makes the folder under `parent` and takes its lock; false with the
  // reason in *error ("<path>: <system message>").
  bool Make(const std::string& parent, std::string* error);
  // The folder's path; "" when there is none.
  const std::string& Path() const { return path_; }
  // Removes the folder with everything in it, then lets the lock go.
  void Remove();

 private:
  std::string path_;
  int lockFd_ = -1;
};

// Removes every folder "noxel-stability.XXXXXX" right under `parent` that
// belongs to this user, is not a link and whose lock is free; returns how
// many it removed.
int RemoveStaleFolders(const std::string& parent);

}  // namespace stability
