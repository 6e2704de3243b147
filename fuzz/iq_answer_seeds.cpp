// Writes the example info-query answers as seeds of `iq_answer_fuzz`: the reader's number, then
// the encoded node.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvana_binary/binary.hpp"
#include "iq_answer_readers_a.hpp"
#include "iq_answers.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: iq_answer_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto readers = iq_answer_readers::readers_a();
    for (const auto& answer : mivo_iq_fixtures::iq_answers()) {
        std::size_t index = readers.size();
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (readers[i].name == answer.reader) index = i;
        auto bytes = corvana_binary::binary::marshal(answer.node);
        if (index == readers.size() || !bytes) {
            std::fprintf(stderr, "cannot write the seed %s\n", std::string(answer.name).c_str());
            return 1;
        }
        (*bytes)[0] = static_cast<std::uint8_t>(index);  // the flag byte's place
        std::ofstream out(folder / std::string(answer.name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    return 0;
}
