#include "engine/serialization/ZipBinOutputStream.h"

#include "engine/serialization/BinaryOutputStream.h"

#include <zip.h>

#include <limits>
#include <sstream>

ZipBinOutputStream::ZipBinOutputStream(const std::string& path) : _path(path) {}

ZipBinOutputStream::~ZipBinOutputStream() {
    if (_archive) {
        zipClose(_archive, nullptr);
    }
}

void ZipBinOutputStream::writeObject(Variant& root) {
    _archive = zipOpen(_path.c_str(), APPEND_STATUS_CREATE);
    if (!_archive) {
        markFailed();
        return;
    }
    writeZipFile(root, "");
    const int closed = zipClose(_archive, nullptr);
    _archive = nullptr;
    if (closed != ZIP_OK) {
        markFailed();
    }
}

void ZipBinOutputStream::writeZipFile(Variant& value, const std::string& prefix) {
    if (value.getType() == Variant::Composite) {
        auto& members = value.asComposite();
        if (members.size() == 1) {
            writeZipFile(members.begin()->second, members.begin()->first + "/");
            return;
        }
        for (auto& member : members) {
            writeEntry(prefix + member.first, member.second);
        }
    } else if (value.getType() == Variant::Array) {
        auto& elements = value.asArray();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            writeEntry(prefix + std::to_string(i), elements[i]);
        }
    }
}

void ZipBinOutputStream::writeEntry(const std::string& name, Variant& value) {
    if (!good()) {
        return;
    }
    std::ostringstream buffer;
    BinaryOutputStream binary(buffer);
    binary.writeObject(value);
    const std::string bytes = buffer.str();
    if (!binary.good() || name.size() >= kMaxEntryName || bytes.size() > std::numeric_limits<unsigned>::max()) {
        markFailed();
        return;
    }
    zip_fileinfo info{};
    if (zipOpenNewFileInZip(_archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9) != ZIP_OK ||
        zipWriteInFileInZip(_archive, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(_archive) != ZIP_OK) {
        markFailed();
    }
}
