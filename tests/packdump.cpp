// Reads an archive as the packs read it (read_archive: the same choice of
// reader, the same refusals) and writes every regular entry it is given,
// for the tests that compare kestmgr's reading with other zip readers'.
//   packdump ARCHIVE OUT
// OUT gets, for each entry in the order read, "<name bytes> <data bytes>\n",
// the name, then the data. A refusal: exit status 1, and on standard error
// "refused <what>: <detail> (<other>)", <what> a word for the problem.
#include <cstdio>
#include <string>

#include "unpacker.hpp"
#include "userfile.hpp"

namespace {

class Dump final : public core::EntrySink {
 public:
  explicit Dump(std::FILE* out) : out_(out) {}
  bool wants(const std::string& name, bool regular) override {
    name_ = name;
    return regular;
  }
  plat::Result begin(std::uint64_t) override {
    data_.clear();
    return {};
  }
  plat::Result put(const void* data, std::size_t n) override {
    data_.append(static_cast<const char*>(data), n);
    return {};
  }
  plat::Result done() override {
    std::fprintf(out_, "%zu %zu\n", name_.size(), data_.size());
    std::fwrite(name_.data(), 1, name_.size(), out_);
    std::fwrite(data_.data(), 1, data_.size(), out_);
    return {};
  }

 private:
  std::FILE* out_;
  std::string name_, data_;
};

const char* word(plat::Problem p) {
  using plat::Problem;
  switch (p) {
    case Problem::pack_damaged: return "damaged";
    case Problem::pack_split: return "split";
    case Problem::pack_encrypted: return "encrypted";
    case Problem::pack_method: return "method";
    case Problem::pack_unreadable: return "unreadable";
    case Problem::pack_unsupported_format: return "format";
    case Problem::pack_directory_too_large: return "directory";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: packdump ARCHIVE OUT\n");
    return 2;
  }
  std::string name;
  bool not_regular = false;
  plat::Result error;
  std::unique_ptr<plat::FileSystem> folder = plat::open_folder_of(argv[1], name, not_regular, error);
  std::unique_ptr<plat::InputFile> file = folder ? folder->open_input(name, error) : nullptr;
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 2;
  Dump dump(out);
  const plat::Result o = core::read_archive(*file, name, dump);
  std::fclose(out);
  if (o.failed()) {
    std::fprintf(stderr, "refused %s: %s (%s)%s\n", word(o.problem), o.detail.c_str(), o.other.c_str(),
                 o.has_reason() ? (": " + plat::reason(o)).c_str() : "");
    return 1;
  }
  return 0;
}
