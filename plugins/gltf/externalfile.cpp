/*
 * Decides which file a name in a model may open, finds it through osgDB and loads its bytes under
 * a size limit. A URI must go through decode() before resolve(), because the checks look at plain
 * text: "%2e%2e" is recognized as ".." only once decoded. read() takes the resulting path and does
 * not check names itself.
 */
#include "externalfile.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <sys/stat.h>

#include <cctype>
#include <fstream>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Why `name` may not be opened for a model, or empty.
std::string refusalOf(const std::string& name)
{
    if (name.empty())
        return "it is empty";
    // A NUL would end the C string given to stat(), so the path opened would be shorter than the
    // one checked. A backslash separates folders on Windows and would slip past the split on "/"
    // below.
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
        return "it holds a backslash or a NUL";
    if (name.front() == '/')
        return "it is absolute";
    // A scheme: letters, digits, "+", "-" or "." before the first ":", ahead of any "/".
    const size_t colon = name.find(':');
    const size_t slash = name.find('/');
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash) &&
        std::isalpha(static_cast<unsigned char>(name[0])))
        return "it names a scheme (\"" + name.substr(0, colon) + ":\"), not a file beside the model";
    size_t start = 0;
    // Whole parts are compared, so "a..b" passes while "a/.." is refused at its second part, which
    // starts at 2. The last part ends at size(), which moves start beyond it and ends the loop.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return "it leads out of the model's folder (\"..\")";
        start = end + 1;
    }
    return std::string();
}

}  // namespace

std::string ExternalFile::decode(const std::string& uri)
{
    std::string out;
    out.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not scanned again, so "%2541"
        // becomes "%41".
        if (uri[i] == '%' && i + 2 < uri.size()) {
            const int high = hexValue(uri[i + 1]);
            const int low = hexValue(uri[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += uri[i];
    }
    return out;
}

std::string ExternalFile::resolve(const std::string& uri, const std::string& folder,
                                  const osgDB::Options* options, std::string* why)
{
    const std::string refusal = refusalOf(uri);
    if (!refusal.empty()) {
        *why = "\"" + uri + "\" is not read: " + refusal;
        return std::string();
    }
    // An empty folder must not add the slash, or "a.bin" would turn into the absolute "/a.bin".
    const std::string name = folder.empty() ? uri : folder + "/" + uri;
    const std::string found = osgDB::findDataFile(name, options);
    if (found.empty())
        *why = "\"" + uri + "\" is not found";
    return found;
}

bool ExternalFile::read(const std::string& path, uint64_t limit, std::vector<unsigned char>* bytes,
                        std::string* why)
{
    // Checked before the open: opening a pipe without a writer never returns,
    // reading a device never ends.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        *why = "\"" + path + "\" cannot be read";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *why = "\"" + path + "\" is not a regular file";
        return false;
    }
    // Tested before the resize below, so the limit also bounds the memory taken.
    if (uint64_t(status.st_size) > limit) {
        *why = "\"" + path + "\" is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = "\"" + path + "\" cannot be opened";
        return false;
    }
    bytes->resize(size_t(status.st_size));
    // An empty file skips the read and succeeds with no bytes.
    if (!bytes->empty())
        file.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(bytes->size()));
    // A file that shrank since the stat is not read; one that grew is read as
    // far as the stat said.
    if (!bytes->empty() && file.gcount() != std::streamsize(bytes->size())) {
        bytes->clear();
        *why = "\"" + path + "\" could not be read to its end";
        return false;
    }
    return true;
}
