/*
 * Turns a glTF document, read whole from a file or a stream, into an OpenSceneGraph graph with its
 * animations attached. Both readNode() overloads gather at most ExternalFile::maxBytes bytes and
 * pass them to readDocument(), together with the folder in which the files it names are searched.
 * There the document is parsed, the scene built and then the animations, which need the transforms
 * the scene made. A step that fails ends the read with a message in place of a graph.
 */
#include "readerwritergltf.h"

#include "externalfile.h"
#include "gltfanimation.h"
#include "gltffile.h"
#include "gltfscene.h"

#include <tiny_gltf.h>

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <exception>
#include <new>

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// The graph of the glTF document in `bytes`, whose files lie in `folder`.
// `shown` names the document in messages.
ReadResult readDocument(const std::vector<unsigned char>& bytes, const std::string& folder,
                        const osgDB::Options* options, const std::string& shown)
{
    const std::string prefix = "glTF model \"" + shown + "\": ";
    // The parser's own words may quote a whole data: URI.
    auto failed = [&prefix](std::string why) {
        // A reason of 1000 characters is shown as its first 400 and "...", 403 in all.
        constexpr size_t longest = 400;
        if (why.size() > longest)
            why = why.substr(0, longest) + "...";
        return ReadResult(prefix + why);
    };
    try {
        // The scene builder keeps a reference to the model, so the model is declared first and is
        // destroyed last.
        tinygltf::Model model;
        std::string why;
        std::string notes;
        if (!GltfFile::parse(bytes, folder, options, &model, &why, &notes))
            return failed(why);

        GltfScene scene(model, folder, options);
        osg::ref_ptr<osg::Group> root = scene.build(&why);
        if (!root)
            return failed(why);
        GltfAnimation animation(model);
        osg::ref_ptr<osgAnimation::BasicAnimationManager> manager =
            animation.build(scene.nodeTransforms(), &why);
        // A null manager alone is no failure; it is one only when `why` is set as well.
        if (!manager && !why.empty())
            return failed(why);
        // At the head of the root's update callbacks, where a search for the
        // model's animations looks first.
        if (manager)
            root->setUpdateCallback(manager.get());
        // Added before the list is read below, so that one notice covers scene and animations.
        if (!animation.ignored().empty())
            scene.ignore(animation.ignored());

        for (const std::string& problem : scene.imageProblems())
            OSG_WARN << prefix << problem << "; the meshes show without it" << std::endl;
        const std::string ignored = scene.ignored();
        if (!ignored.empty())
            OSG_NOTICE << prefix << "not shown: " << ignored << std::endl;
        return ReadResult(root.get());
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first to get its own
        // message.
        return ReadResult(prefix + "reading it needs more memory than there is");
    } catch (const std::exception& e) {
        return ReadResult(prefix + "its reader failed (" + e.what() + ")");
    }
}

}  // namespace

ReaderWriterGLTF::ReaderWriterGLTF()
{
    supportsExtension("gltf", "glTF 2.0 model (JSON)");
    supportsExtension("glb", "glTF 2.0 model (binary)");
}

ReaderWriterGLTF::ReadResult ReaderWriterGLTF::readNode(const std::string& fileName,
                                                        const Options* options) const
{
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
        return ReadResult::FILE_NOT_HANDLED;
    const std::string path = osgDB::findDataFile(fileName, options);
    if (path.empty())
        return ReadResult::FILE_NOT_FOUND;
    std::vector<unsigned char> bytes;
    std::string why;
    if (!ExternalFile::read(path, ExternalFile::maxBytes, &bytes, &why))
        return ReadResult("glTF model: " + why);
    // The files it names are looked for beside it first, then where the
    // caller looks.
    osg::ref_ptr<Options> local = options ? options->cloneOptions() : new Options;
    const std::string folder = osgDB::getFilePath(path);
    // The search path is changed on a copy; the caller's options stay as they are.
    local->getDatabasePathList().push_front(folder);
    // A model found in the working directory has an empty folder, which GltfScene would take as
    // "search the options' paths", hence the ".".
    return readDocument(bytes, folder.empty() ? "." : folder, local.get(), path);
}

ReaderWriterGLTF::ReadResult ReaderWriterGLTF::readNode(std::istream& stream, const Options* options) const
{
    std::vector<unsigned char> bytes;
    char buffer[65536];
    // The last read() usually fails for want of bytes but still delivers some: of 70000 bytes the
    // first pass takes 65536 and the second 4464, and the third finds gcount() at 0 and ends the
    // loop.
    while (stream.read(buffer, sizeof(buffer)) || stream.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
        if (bytes.size() > ExternalFile::maxBytes)
            return ReadResult("glTF model: the stream holds more than " +
                              std::to_string(ExternalFile::maxBytes) + " bytes");
    }
    return readDocument(bytes, std::string(), options, "stream");
}
