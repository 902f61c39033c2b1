#pragma once

#include <QString>
#include <QStringList>

/// Confines the calling process, for good, to the folders it is given, through
/// the kernel's Landlock rules (Linux 5.13 and later, where the kernel has them
/// enabled; no privilege is needed). What a process may do once confined:
///
/// - read files and list folders below `readable`;
/// - also run and map (load as shared libraries) the files below `loadable`;
/// - make and remove folders and symbolic links below `writable`, and read
///   there;
/// - nothing else with files: no other file is opened, none written, made,
///   renamed or linked, wherever it lies; a symbolic link or /proc/self/fd/N
///   name is judged by the file it leads to;
/// - where the kernel can refuse them (Landlock version 4 and later), no TCP
///   connection is made or port bound, and (version 6 and later) no signal is
///   sent to and no abstract socket reached of a process outside the
///   confinement.
///
/// The rules hold for the process and every process it starts, and cannot be
/// lifted. A file opened before stays usable through its descriptor.
///
/// Never instantiated: all operations are static.
class Landlock {
public:
    struct Folders {
        QStringList readable;
        QStringList loadable;
        QStringList writable;
    };

    /// The version of the rules the running kernel offers; 0 when it offers
    /// none (an older kernel, or Landlock not enabled at boot).
    static int abi();

    /// Confines this process as described. False, with the reason in
    /// `problem`, when the kernel offers no rules or refuses them; the process
    /// is then as it was. A folder that does not exist is left out. Also sets
    /// the process's "no new privileges" flag, which the kernel requires.
    static bool confine(const Folders& folders, QString* problem);

    /// The folders of the shared libraries this process has mapped, the
    /// dynamic linker's usual folders and those of LD_LIBRARY_PATH: what a
    /// confined process needs in `loadable` to load further libraries
    /// (osgDB's plug-ins and what they link).
    static QStringList libraryFolders();

private:
    Landlock() = delete;
};
