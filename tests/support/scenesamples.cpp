/*
 * Supplies test scenes from two sources and the means to check what loading them reports. One part
 * pulls the example files out of a documentation page; the other holds a table of faulty scenes,
 * each with the findings expected for it. For a table row, the shared files of writeMistakeFiles()
 * have to be in the folder first, then writeMistake() adds the row's own files and its scene. A
 * reported finding goes through tableForm(), which cuts the folder and the scene's name, and
 * sameFinding() then compares it with the row's text, reworded for the script engine in use.
 */
#include "scenesamples.h"

#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/WriteFile>

namespace testsupport {

// Walks the page line by line and gathers marked code blocks into one example until a block named
// scene.xml closes it. So the files a scene needs stand before it on the page: blocks for
// helpers.js and then scene.xml give one example of two files, and blocks that follow the last
// scene.xml end up in no example. A page that cannot be opened gives the same empty list as one
// without examples.
QList<DocExample> docExamples(const QString& path)
{
    QList<DocExample> examples;
    QFile page(path);
    if (!page.open(QIODevice::ReadOnly))
        return examples;
    // Collects files across loop rounds, because an example may span several blocks; it is handed
    // over and started afresh only at scene.xml.
    DocExample current;
    // Split at line feeds with empty lines kept, so that an index plus one is the line number an
    // editor shows.
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // Anchored at both ends: the marker has to fill its line, with one space at each gap and a
    // name without spaces. A marker that is indented or quoted inside a sentence is passed over.
    const QRegularExpression marker(QStringLiteral("^<!-- file: (\\S+) -->$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = marker.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        int j = i + 1;
        // The fence has to come directly below the marker; with a blank line or the page's end
        // there, the marker is ignored and the search goes on at the next line. The size test
        // comes first because at() must not be given an index past the end.
        if (j >= lines.size() || !lines.at(j).startsWith(QLatin1String("```")))
            continue;
        QStringList body;
        // The ++j steps over the opening fence, whose language word is thereby dropped. The block
        // ends at the next line that starts with three backticks, or at the end of the page if
        // none does; an indented fence counts as content.
        for (++j; j < lines.size() && !lines.at(j).startsWith(QLatin1String("```")); ++j)
            body << lines.at(j);
        // Joining puts line feeds between the lines but none after the last, so a file comes out
        // without a final newline; an empty block gives an empty file.
        current.files.append({name, body.join(QLatin1Char('\n')).toUtf8()});
        // The exact name closes the example, so scene.xml is the last file of each one, and a name
        // with a folder in front, such as sub/scene.xml, would be just another file.
        if (name == QLatin1String("scene.xml")) {
            // The marker's own line, counted from 1, not the first line of the XML: a marker at
            // index 4 gives 5, while the scene's text starts at index 6.
            current.line = i + 1;
            examples.append(current);
            current = DocExample();
        }
        // Jumps to the closing fence, and the loop's ++i goes past it, so a marker shown inside a
        // block is not taken for a real one. With a marker at 0, its fence at 1, one line at 2 and
        // the end at 3, the search resumes at 4.
        i = j;
    }
    return examples;
}

namespace {

// The meshes every mistake about meshes is told against.
const char* const meshes = "its meshes: \"Body\", \"Wheel\", \"car\"";

// Builds the rows in the order title, scene document, expected findings, a flag, and for some rows
// the extra files to write and a second flag. The values are matched by position, so changing the
// order in SceneMistake changes what they mean here. Two rows choose their text while the table is
// built: the bare ampersand by the Qt version, the child given as a number by the script engine.
QList<SceneMistake> makeMistakes()
{
    // Put into the rows by arg() at %1, so the mesh list is written once. It has to name the same
    // nodes as the model from writeMistakeFiles(): after renaming a quad there but not here, the
    // rows that quote the list no longer match.
    const QString m = QString::fromLatin1(meshes);
    return {
        // Tags.
        {"unknown tag",
         "<OSGStructure>\n<Grop Name=\"g\"/>\n</OSGStructure>\n",
         {"2: unknown element \"Grop\" is left out with its contents; did you mean \"Group\"?"},
         true},
        {"tag in small letters",
         "<OSGStructure>\n<group/>\n</OSGStructure>\n",
         {"2: unknown element \"group\" is left out with its contents; did you mean \"Group\"?"},
         true},
        {"property element of another tag",
         "<OSGStructure>\n<Group>\n<Model.SetTriggers/>\n</Group>\n</OSGStructure>\n",
         {"3: property element \"Model.SetTriggers\" belongs to no element here; did you mean "
          "\"Group.SetTriggers\"?"},
         true},
        {"misspelt property element",
         "<OSGStructure>\n<Group>\n<Group.SetTrigers/>\n</Group>\n</OSGStructure>\n",
         {"3: property element \"Group.SetTrigers\" belongs to no element here; did you mean "
          "\"Group.SetTriggers\"?"},
         true},
        {"trigger outside its block",
         "<OSGStructure>\n<Group>\n<KeyTrigger Name=\"k\" Key=\"KEY_A\"/>\n</Group>\n</OSGStructure>\n",
         {"3: \"KeyTrigger\" is left out here: it belongs in \"Group.SetTriggers\""},
         true},
        {"step outside a matrix",
         "<OSGStructure>\n<Translate X=\"1\"/>\n</OSGStructure>\n",
         {"2: \"Translate\" is left out here: it belongs in \"MatrixTransform.SetMatrix\""},
         true},
        {"element inside a model",
         "<OSGStructure>\n<Model Path=\"car.osgt\">\n<Group/>\n</Model>\n</OSGStructure>\n",
         {"3: \"Group\" is never attached: \"Model\" attaches no child elements; only \"Group\", "
          "\"MatrixTransform\" and \"Switch\" do"},
         true},
        {"named element inside a particle effect",
         "<OSGStructure>\n<Particles>\n<Group Name=\"lost\"/>\n</Particles>\n</OSGStructure>\n",
         {"2: particle sprite file \"Images/smoke.rgb\" does not exist",
          "3: \"lost\" is never attached: \"Particles\" attaches no child elements; only \"Group\", "
          "\"MatrixTransform\" and \"Switch\" do"},
         true},
        {"scripts block without the root's tag",
         "<OSGStructure>\n<Scripts/>\n</OSGStructure>\n",
         {"2: unknown element \"Scripts\" is left out with its contents; did you mean "
          "\"OSGStructure.Scripts\"?"},
         true},
        {"misspelt Script tag",
         "<OSGStructure>\n<OSGStructure.Scripts>\n<Scrip "
         "Path=\"a.js\"/>\n</OSGStructure.Scripts>\n</OSGStructure>\n",
         {"3: \"Scrip\" is not a script; only \"Script\" is; did you mean \"Script\"?"},
         true},
        {"another trigger tag",
         "<OSGStructure>\n<Group>\n<Group.SetTriggers>\n<MouseTrigger "
         "Name=\"k\"/>\n</Group.SetTriggers>\n</Group>\n"
         "</OSGStructure>\n",
         {"4: \"MouseTrigger\" is not a trigger; only \"KeyTrigger\" is"},
         true},
        {"misspelt texture tag",
         "<OSGStructure>\n<ImageSurface>\n<ImageSurface.Textures>\n<Texture3D Path=\"a.png\"/>\n"
         "</ImageSurface.Textures>\n</ImageSurface>\n</OSGStructure>\n",
         {"4: \"Texture3D\" is not a texture; only \"Texture2D\" and \"VideoTexture\" are; did you mean "
          "\"Texture2D\"?"},
         true},
        {"element where only steps stand",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Group/>\n</"
         "MatrixTransform.SetMatrix>\n"
         "</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Group\" is not a matrix step; only \"Translate\", \"Rotate\" and \"Scale\" are"},
         true},
        {"step tag in small letters",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<translate X=\"1\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"translate\" is not a matrix step; only \"Translate\", \"Rotate\" and \"Scale\" are; did you "
          "mean "
          "\"Translate\"?"},
         true},
        {"text between elements",
         "<OSGStructure>\n<Group>\nlamp\n</Group>\n</OSGStructure>\n",
         {"2: the text \"lamp\" in \"Group\" is not read"},
         true},
        {"element inside a trigger",
         "<OSGStructure>\n<Group>\n<Group.SetTriggers>\n<KeyTrigger Name=\"k\" Key=\"KEY_A\">\n<Group/>\n"
         "</KeyTrigger>\n</Group.SetTriggers>\n</Group>\n</OSGStructure>\n",
         {"4: the element \"Group\" in \"KeyTrigger\" is not read"},
         true},
        {"particle switch misspelt",
         "<OSGStructure>\n<Particles>\n<ParticleSytem/>\n</Particles>\n</OSGStructure>\n",
         {"2: particle sprite file \"Images/smoke.rgb\" does not exist",
          "3: unknown element \"ParticleSytem\" is left out with its contents; did you mean "
          "\"ParticleSystem\"?"},
         true},

        // Attributes.
        {"attribute in small letters",
         "<OSGStructure>\n<Model Name=\"m\" path=\"car.osgt\"/>\n</OSGStructure>\n",
         {"2: \"path\" is not read on \"Model\"; did you mean \"Path\"?"},
         true},
        {"letters swapped in Name",
         "<OSGStructure>\n<Group Nmae=\"g\"/>\n</OSGStructure>\n",
         {"2: \"Nmae\" is not read on \"Group\"; did you mean \"Name\"?"},
         true},
        {"TargetMesh with a letter too many",
         "<OSGStructure>\n<Model Path=\"car.osgt\">\n<Model.Textures>\n<Texture2D Name=\"t\"\n "
         "TargetMeshh=\"Body\"/>\n"
         "</Model.Textures>\n</Model>\n</OSGStructure>\n",
         {QStringLiteral(
              "5: the texture has no \"TargetMesh\", which only meshes without a name take, and the model "
              "has none (%1); the texture is not shown")
              .arg(m),
          "5: \"TargetMeshh\" is not read on \"Texture2D\"; did you mean \"TargetMesh\"?"},
         true},
        {"Visible misspelt",
         "<OSGStructure>\n<Switch>\n<Group Visibel=\"false\"/>\n</Switch>\n</OSGStructure>\n",
         {"3: \"Visibel\" is not read on \"Group\"; did you mean \"Visible\"?"},
         true},
        {"Visible outside a switch",
         "<OSGStructure>\n<Group>\n<Group Visible=\"false\"/>\n</Group>\n</OSGStructure>\n",
         {"3: \"Visible\" is not read on \"Group\": only the children of a \"Switch\" read it"},
         true},
        {"step coordinate in small letters",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Translate x=\"1\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"x\" is not read on \"Translate\"; did you mean \"X\"?",
          "4: \"Translate\" has none of \"X\", \"Y\" and \"Z\"; it is left out"},
         true},
        {"attribute on the root",
         "<OSGStructure version=\"2\">\n</OSGStructure>\n",
         {"1: \"version\" is not read on \"OSGStructure\""},
         true},
        {"trigger without its key",
         "<OSGStructure>\n<Group>\n<Group.SetTriggers>\n<KeyTrigger "
         "Name=\"k\"/>\n</Group.SetTriggers>\n</Group>\n"
         "</OSGStructure>\n",
         {"4: \"KeyTrigger\" needs both \"Name\" and \"Key\"; it is left out"},
         true},

        // Values.
        {"coordinate in words",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Translate X=\"one\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"X\" is \"one\", which is not a number; 0 is used instead"},
         true},
        {"decimal comma",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Scale X=\"1,5\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"X\" is \"1,5\", which is not a number (the decimal sign is a point: \"1.5\"); 1 is used "
          "instead"},
         true},
        {"scale in words",
         "<OSGStructure>\n<Model Path=\"car.osgt\" Scale=\"big\"/>\n</OSGStructure>\n",
         {"2: \"Scale\" is \"big\", which is not a number; 1 is used instead"},
         true},
        {"angle in words",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n"
         "<Rotate Parametr=\"{Angle=ninety, Axis=Z}\"/>\n</MatrixTransform.SetMatrix>\n</MatrixTransform>\n"
         "</OSGStructure>\n",
         {"4: \"Angle\" in \"Parametr\" is \"ninety\", which is not a number; 0 is used instead"},
         true},
        {"unknown axis",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Rotate Parametr=\"{Angle=90, "
         "Axis=W}\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Axis\" in \"Parametr\" is \"W\", which is not X, Y or Z; X is used instead"},
         true},
        {"axis in small letters",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Rotate Parametr=\"{Angle=90, "
         "Axis=z}\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Axis\" in \"Parametr\" is \"z\", which is not X, Y or Z; X is used instead; did you mean "
          "\"Z\"?"},
         true},
        {"Visible neither true nor false",
         "<OSGStructure>\n<Switch>\n<Group Visible=\"yes\"/>\n</Switch>\n</OSGStructure>\n",
         {"3: \"Visible\" is \"yes\", which switches the child off; write \"true\" or \"false\""},
         true},
        {"movie play mode of an animation",
         "<OSGStructure>\n<ImageSurface>\n<ImageSurface.Textures>\n<VideoTexture Path=\"clip.avi\"\n "
         "PlayMode=\"LOOP\"/>\n"
         "</ImageSurface.Textures>\n</ImageSurface>\n</OSGStructure>\n",
         {"5: movie file \"clip.avi\" does not exist",
          "5: \"PlayMode\" is \"LOOP\", which is not LOOPING or NO_LOOPING; NO_LOOPING is used instead; did "
          "you mean "
          "\"LOOPING\"?"},
         true},
        {"animation play mode in small letters",
         "<OSGStructure>\n<Model Path=\"car.osgt\">\n<Model.Animation>\n<AnimationManager "
         "PlayMode=\"loop\"/>\n"
         "</Model.Animation>\n</Model>\n</OSGStructure>\n",
         {"4: \"AnimationManager\" finds no animation in the model (it stops at the first node with an "
          "update "
          "callback)",
          "4: \"PlayMode\" is \"loop\", which is not ONCE, STAY, LOOP or PPONG; ONCE is used instead; did "
          "you mean "
          "\"LOOP\"?"},
         true},
        {"stretch type in small letters",
         "<OSGStructure>\n<ImageSurface Stretch=\"{Type=uniform, TargetName=t}\">\n<ImageSurface.Textures>\n"
         "<Texture2D Name=\"t\"/>\n</ImageSurface.Textures>\n</ImageSurface>\n</OSGStructure>\n",
         {"2: \"Type\" in \"Stretch\" is \"uniform\", which is not Uniform; the quad is not stretched; did "
          "you mean "
          "\"Uniform\"?"},
         true},
        {"key name in small letters",
         "<OSGStructure>\n<Group>\n<Group.SetTriggers>\n<KeyTrigger Name=\"k\" "
         "Key=\"key_a\"/>\n</Group.SetTriggers>\n"
         "</Group>\n</OSGStructure>\n",
         {"4: key \"key_a\" is not a key name (KEY_Space, KEY_BackSpace, KEY_0..KEY_9, KEY_A..KEY_Z); the "
          "trigger "
          "never fires; did you mean \"KEY_A\"?"},
         true},
        {"copy option in small letters",
         "<OSGStructure>\n<Model Name=\"a\" Path=\"car.osgt\"/>\n<Model Copy=\"{Name=a, "
         "Option=shallow_copy}\"/>\n"
         "</OSGStructure>\n",
         {"3: copy option \"shallow_copy\" is not SHALLOW_COPY, DEEP_COPY_OBJECTS or DEEP_COPY_ALL; the "
          "element is "
          "built fresh"},
         true},

        // Matrix steps.
        {"rotation without parameters",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Rotate/>\n</"
         "MatrixTransform.SetMatrix>\n"
         "</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Rotate\" needs \"Parametr\"; it is left out"},
         true},
        {"translation without coordinates",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Translate/>\n</"
         "MatrixTransform.SetMatrix>\n"
         "</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Translate\" has none of \"X\", \"Y\" and \"Z\"; it is left out"},
         false},
        {"map without braces",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Rotate Parametr=\"Angle=90, "
         "Axis=Z\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Parametr\" is \"Angle=90, Axis=Z\", which is not in braces: write \"{Angle=90, Axis=Z}\"; "
          "the step is "
          "left out"},
         true},
        {"parameters written as attributes",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Rotate Angle=\"90\" Axis=\"Z\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Angle\" is not read on \"Rotate\"; it is a key of \"Parametr\", written "
          "Parametr=\"{Angle=90}\"",
          "4: \"Axis\" is not read on \"Rotate\"; it is a key of \"Parametr\", written Parametr=\"{Axis=Z}\"",
          "4: \"Rotate\" needs \"Parametr\"; it is left out"},
         true},
        {"rotation without its axis",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n<Rotate Parametr=\"{Angle=90}\"/>\n"
         "</MatrixTransform.SetMatrix>\n</MatrixTransform>\n</OSGStructure>\n",
         {"4: \"Parametr\" lacks the key \"Axis\"; the step is left out"},
         false},
        {"misspelt map key",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n"
         "<Rotate Parametr=\"{Angel=90, Axis=Z}\"/>\n</MatrixTransform.SetMatrix>\n</MatrixTransform>\n"
         "</OSGStructure>\n",
         {"4: \"Parametr\" has the key \"Angel\", which is not read; did you mean \"Angle\"?",
          "4: \"Parametr\" lacks the key \"Angle\"; the step is left out"},
         true},
        {"rotation option not Quat",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n"
         "<Rotate Parametr=\"{Angle=90, Axis=Z, "
         "Option=Euler}\"/>\n</MatrixTransform.SetMatrix>\n</MatrixTransform>\n"
         "</OSGStructure>\n",
         {"4: \"Option\" in \"Parametr\" is \"Euler\", which is not Quat; the step is left out"},
         true},
        {"map piece without its value",
         "<OSGStructure>\n<MatrixTransform>\n<MatrixTransform.SetMatrix>\n"
         "<Rotate Parametr=\"{Angle=90, Axis=Z, Quat}\"/>\n</MatrixTransform.SetMatrix>\n</MatrixTransform>\n"
         "</OSGStructure>\n",
         {"4: \"Parametr\" has \"Quat\", which is not one key=value; it is dropped"},
         true},

        // What the files, the model and the other elements say.
        {"mesh name misspelt",
         "<OSGStructure>\n<Model Path=\"car.osgt\">\n<Model.Textures>\n<Texture2D TargetMesh=\"Bdy\"/>\n"
         "</Model.Textures>\n</Model>\n</OSGStructure>\n",
         {QStringLiteral(
              "4: \"TargetMesh\" is \"Bdy\", which no mesh of the model bears (%1); the texture is not "
              "shown; did you mean \"Body\"?")
              .arg(m)},
         false},
        {"no mesh without a name",
         "<OSGStructure>\n<Model Path=\"car.osgt\">\n<Model.Textures>\n<Texture2D Name=\"paint\"/>\n"
         "</Model.Textures>\n</Model>\n</OSGStructure>\n",
         {QStringLiteral(
              "4: the texture has no \"TargetMesh\", which only meshes without a name take, and the model "
              "has none (%1); the texture is not shown")
              .arg(m)},
         false},
        {"stretch naming no texture",
         "<OSGStructure>\n<ImageSurface Stretch=\"{Type=Uniform, "
         "TargetName=clp}\">\n<ImageSurface.Textures>\n"
         "<Texture2D Name=\"clip\"/>\n<Texture2D "
         "Name=\"frame\"/>\n</ImageSurface.Textures>\n</ImageSurface>\n"
         "</OSGStructure>\n",
         {"2: \"Stretch\" names the texture \"clp\", which this surface does not have (its textures: "
          "\"clip\" and "
          "\"frame\"); the quad is not stretched; did you mean \"clip\"?"},
         false},
        {"sound file holding no sound",
         "<OSGStructure>\n<Group>\n<Group.SetResources>\n<AudioPlayer Name=\"bell\" Path=\"notes.wav\"/>\n"
         "</Group.SetResources>\n</Group>\n</OSGStructure>\n",
         {"4: sound file \"notes.wav\" holds no sound"},
         false},
        {"copy of an element without a node",
         "<OSGStructure>\n<Model Name=\"a\"/>\n<Model Name=\"b\"\n Copy=\"{Name=a, Option=SHALLOW_COPY}\"/>\n"
         "</OSGStructure>\n",
         {"4: \"b\" copies \"a\", which has no node to copy"},
         false},
        {"copy written before its source",
         "<OSGStructure>\n<Group Name=\"second\" Copy=\"{Name=room, Option=SHALLOW_COPY}\"/>\n<Group "
         "Name=\"room\">\n"
         "<Model Path=\"car.osgt\"/>\n</Group>\n</OSGStructure>\n",
         {"2: \"second\" copies \"room\", which is written later (line 3): the copy is made before the "
          "children of "
          "\"room\" are attached, and has none of them; write the copy after \"room\""},
         false},
        {"copy that names a model file too",
         "<OSGStructure>\n<Model Name=\"a\" Path=\"car.osgt\"/>\n<Model Name=\"b\" Path=\"car.osgt\"\n "
         "Copy=\"{Name=a, Option=SHALLOW_COPY}\"/>\n</OSGStructure>\n",
         {"4: \"Path\" is not read: \"b\" is a copy of \"a\"; a model takes either \"Copy\" or \"Path\""},
         false},

        // Names that scripts reach.
        {"trigger and sound named alike",
         "<OSGStructure>\n<Group Name=\"room\">\n<Group.SetTriggers><KeyTrigger Name=\"bell\" "
         "Key=\"KEY_B\"/></Group.SetTriggers>\n"
         "<Group.SetResources><AudioPlayer Name=\"bell\" Path=\"bell.wav\"/></Group.SetResources>\n</Group>\n"
         "</OSGStructure>\n",
         {"4: the name \"bell\" is already used on line 3 by the KeyTrigger \"bell\" of this element; "
          "scripts reach "
          "only one of them (room.bell): give each a name of its own"},
         false},
        {"still and movie texture named alike",
         "<OSGStructure>\n<ImageSurface Name=\"screen\">\n<ImageSurface.Textures>\n<Texture2D "
         "Name=\"clip\"/>\n"
         "<VideoTexture Name=\"clip\" Path=\"film.avi\"/>\n</ImageSurface.Textures>\n</ImageSurface>\n"
         "</OSGStructure>\n",
         {"5: movie file \"film.avi\" does not load",
          "5: the name \"clip\" is already used on line 4 by the Texture2D \"clip\" of this element; scripts "
          "reach "
          "only one of them (screen.clip): give each a name of its own"},
         false},
        {"element named with a word of the script language",
         "<OSGStructure>\n<Switch Name=\"switch\"/>\n</OSGStructure>\n",
         {"2: the name \"switch\" is a word of the script language, which scripts cannot write as a name "
          "(switch.getType() does not parse); give it another name"},
         false},
        {"trigger named with a word of the script language",
         "<OSGStructure>\n<Group Name=\"room\">\n<Group.SetTriggers><KeyTrigger Name=\"default\" "
         "Key=\"KEY_D\"/></Group.SetTriggers>\n</Group>\n</OSGStructure>\n",
         {"3: the name \"default\" is a word of the script language, which scripts cannot write as a name "
          "(room.default does not parse); give it another name"},
         false},

        // Where things go, and what is written instead.
        {"scripts block in a group",
         "<OSGStructure>\n<Group>\n<Group.Scripts><Script Path=\"script.js\"/></Group.Scripts>\n</Group>\n"
         "</OSGStructure>\n",
         {"3: property element \"Group.Scripts\" belongs to no element here: only \"OSGStructure\" takes "
          "\"Scripts\" "
          "(written OSGStructure.Scripts directly under the root); the scripts listed here do not run"},
         true,
         {{"script.js", "print(\"never\");\n"}}},
        {"textures block in a group",
         "<OSGStructure>\n<Group>\n<Group.Textures/>\n</Group>\n</OSGStructure>\n",
         {"3: property element \"Group.Textures\" belongs to no element here: only \"Model\" and "
          "\"ImageSurface\" "
          "take \"Textures\""},
         true},
        {"trigger among the resources",
         "<OSGStructure>\n<Group>\n<Group.SetResources>\n<KeyTrigger Name=\"k\" Key=\"KEY_A\"/>\n"
         "</Group.SetResources>\n</Group>\n</OSGStructure>\n",
         {"4: \"KeyTrigger\" is not a resource; only \"AudioPlayer\" is; it belongs in "
          "\"Group.SetTriggers\""},
         true},
        {"texture among a group's resources",
         "<OSGStructure>\n<Group>\n<Group.SetResources>\n<Texture2D Name=\"t\"/>\n</Group.SetResources>\n"
         "</Group>\n</OSGStructure>\n",
         {"4: \"Texture2D\" is not a resource; only \"AudioPlayer\" is; it belongs in the \"Textures\" of "
          "\"Model\" "
          "or \"ImageSurface\", which \"Group\" does not take"},
         true},
        {"Loop for the movie's play mode",
         "<OSGStructure>\n<ImageSurface>\n<ImageSurface.Textures>\n<VideoTexture Path=\"film.avi\" "
         "Loop=\"true\"/>\n"
         "</ImageSurface.Textures>\n</ImageSurface>\n</OSGStructure>\n",
         {"4: movie file \"film.avi\" does not load",
          "4: \"Loop\" is not read on \"VideoTexture\"; a movie loops with PlayMode=\"LOOPING\""},
         true},
        {"File for Path",
         "<OSGStructure>\n<Model File=\"car.osgt\"/>\n</OSGStructure>\n",
         {"2: \"File\" is not read on \"Model\"; the file is given with Path=\"...\""},
         true},
        {"key name close to one the scene uses",
         "<OSGStructure>\n<Group>\n<Group.SetTriggers>\n<KeyTrigger Name=\"a\" Key=\"KEY_A\"/>\n"
         "<KeyTrigger Name=\"b\" Key=\"KEY_AB\"/>\n</Group.SetTriggers>\n</Group>\n</OSGStructure>\n",
         {"5: key \"KEY_AB\" is not a key name (KEY_Space, KEY_BackSpace, KEY_0..KEY_9, KEY_A..KEY_Z); the "
          "trigger "
          "never fires; did you mean \"KEY_B\"?"},
         true},

        // Files.
        {"file name in other letters",
         "<OSGStructure>\n<Model Path=\"Car.osgt\"/>\n</OSGStructure>\n",
         {"2: model file \"Car.osgt\" does not exist; there is \"car.osgt\", which differs from it in letter "
          "case "
          "only"},
         false},
        {"folders written with backslashes",
         "<OSGStructure>\n<Model Path=\"models\\car.osgt\"/>\n</OSGStructure>\n",
         {"2: model file \"models\\car.osgt\" does not exist; folders are separated by \"/\" in a scene: "
          "write "
          "\"models/car.osgt\""},
         false},
        {"image of a format no reader takes",
         "<OSGStructure>\n<ImageSurface>\n<ImageSurface.Textures>\n<Texture2D Path=\"bell.wav\"/>\n"
         "</ImageSurface.Textures>\n</ImageSurface>\n</OSGStructure>\n",
         {"4: image file \"bell.wav\" does not load: no reader takes \".wav\" files; image files that load: "
          ".png, ..."},
         false},
        {"model of a format no reader takes",
         "<OSGStructure>\n<Model Path=\"bell.wav\"/>\n</OSGStructure>\n",
         {"2: model file \"bell.wav\" does not load: no reader takes \".wav\" files; model files that load: "
          ".osgt, ..."},
         false},
        {"movie as a still texture",
         "<OSGStructure>\n<ImageSurface>\n<ImageSurface.Textures>\n<Texture2D Path=\"film.avi\"/>\n"
         "</ImageSurface.Textures>\n</ImageSurface>\n</OSGStructure>\n",
         {"4: image file \"film.avi\" does not load: it is a movie, which a \"VideoTexture\" shows; write "
          "<VideoTexture Path=\"film.avi\"/>"},
         false},
        {"bare ampersand",
         "<OSGStructure>\n<Group Name=\"salt&pepper\"/>\n</OSGStructure>\n",
         // Qt's XML parser words it as its version does.
         {QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
              ? "2: not well-formed: error occurred while parsing reference; an \"&\" is written \"&amp;\" in XML"
              : "2: not well-formed: Expected ';', but got '\"'.; an \"&\" is written \"&amp;\" in XML"},
         true},

        // Scripts: their errors, and calls that slots do not take. A
        // row's one-line call is made at load and, from a timer, afterwards.
        {"connect given what is no function",
         "<OSGStructure>\n<Group Name=\"room\">\n<Group.SetTriggers><KeyTrigger Name=\"k\" "
         "Key=\"KEY_B\"/></Group.SetTriggers>\n"
         "<Group.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/></Group.SetResources>\n</Group>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"script.js:1: TypeError: Function.prototype.connect: target is not a function; connect() was given "
          "room.bell.ply, but room.bell has no function \"ply\"; did you mean room.bell.play?"},
         false,
         {{"script.js", "room.k.keyDown.connect(room.bell.ply);\n"}}},
        {"trigger used as a global",
         "<OSGStructure>\n<Group Name=\"room\">\n<Group.SetTriggers><KeyTrigger Name=\"k\" "
         "Key=\"KEY_B\"/></Group.SetTriggers>\n"
         "<Group.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/></Group.SetResources>\n</Group>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"script.js:1: ReferenceError: Can't find variable: k; \"k\" is a trigger of \"room\": write "
          "room.k"},
         false,
         {{"script.js", "k.keyDown.connect(room.bell.play);\n"}}},
        {"function of a script listed later",
         "<OSGStructure>\n<Group Name=\"room\"/>\n<OSGStructure.Scripts><Script Path=\"script.js\"/>"
         "<Script Path=\"helpers.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"script.js:1: ReferenceError: Can't find variable: blink; \"blink\" is defined by helpers.js, "
          "which runs "
          "after this script: list helpers.js before it in \"OSGStructure.Scripts\""},
         false,
         {{"script.js", "blink(room);\n"}, {"helpers.js", "function blink(element) {}\n"}}},
        {"play mode word a slot does not take",
         "<OSGStructure>\n<Model Name=\"car\" Path=\"car.osgt\">\n<Model.Animation><AnimationManager "
         "Name=\"drive\"/></Model.Animation>\n</Model>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"3: \"AnimationManager\" finds no animation in the model (it stops at the first node with an "
          "update "
          "callback)",
          "script.js:1: car.drive.setPlayMode(\"loop\"): \"loop\" is not a play mode; the mode stays ONCE; "
          "write ONCE, "
          "STAY, LOOP or PPONG; did you mean \"LOOP\"?"},
         false,
         {{"script.js", "car.drive.setPlayMode(\"loop\");\n"}},
         true},
        {"looping word a slot does not take",
         "<OSGStructure>\n<ImageSurface Name=\"screen\">\n<ImageSurface.Textures><VideoTexture Name=\"clip\" "
         "Path=\"film.avi\"/></ImageSurface.Textures>\n</ImageSurface>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"3: movie file \"film.avi\" does not load",
          "script.js:1: screen.clip.setLoopingMode(\"LOOP\"): \"LOOP\" is not a looping mode; the movie "
          "loops as "
          "before; write LOOPING or NO_LOOPING; did you mean \"LOOPING\"?"},
         false,
         {{"script.js", "screen.clip.setLoopingMode(\"LOOP\");\n"}},
         true},
        {"switching a child the switch does not have",
         "<OSGStructure>\n<Switch Name=\"lights\"><Group Name=\"day\"/><Group Name=\"night\"/></Switch>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"script.js:1: lights.setStateNode(\"nigth\", false): no element is named \"nigth\"; nothing is "
          "switched "
          "(its children: \"day\", \"night\"); did you mean \"night\"?"},
         false,
         {{"script.js", "lights.setStateNode(\"nigth\", false);\n"}},
         true},
        {"switching a child given as a number",
         "<OSGStructure>\n<Switch Name=\"lights\"><Group Name=\"day\"/><Group Name=\"night\"/></Switch>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         // QJSEngine refuses to convert the number itself.
         {onQJSEngine() ? QStringLiteral("script.js:1: TypeError: Passing incompatible arguments to C++ functions "
                                         "from JavaScript is not allowed.")
                        : QStringLiteral("script.js:1: lights.setStateNode(1, false): the first argument is a "
                                         "number; setStateNode takes a child's name or the child element, and "
                                         "true or false")},
         false,
         {{"script.js", "lights.setStateNode(1, false);\n"}},
         true},
        {"stretch naming no texture of the surface",
         "<OSGStructure>\n<ImageSurface Name=\"screen\">\n<ImageSurface.Textures><Texture2D "
         "Name=\"clip\"/></ImageSurface.Textures>\n</ImageSurface>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"script.js:1: screen.setStretch(\"{Type=Uniform, TargetName=clp}\"): this surface has no texture "
          "named "
          "\"clp\" (its textures: \"clip\"); the quad is left as it is; did you mean \"clip\"?"},
         false,
         {{"script.js", "screen.setStretch(\"{Type=Uniform, TargetName=clp}\");\n"}},
         true},
        {"stretch that is no map",
         "<OSGStructure>\n<ImageSurface Name=\"screen\">\n<ImageSurface.Textures><Texture2D "
         "Name=\"clip\"/></ImageSurface.Textures>\n</ImageSurface>\n"
         "<OSGStructure.Scripts><Script Path=\"script.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n",
         {"script.js:1: screen.setStretch(\"Type=Uniform, TargetName=clip\"): the text is not a map in "
          "braces; the "
          "quad is left as it is; write \"{Type=Uniform, TargetName=TEXTURE}\""},
         false,
         {{"script.js", "screen.setStretch(\"Type=Uniform, TargetName=clip\");\n"}},
         true},
    };
}

// A WAV file of `samples` silent 16-bit mono samples at 8 kHz.
QByteArray wav(int samples)
{
    QByteArray bytes;
    // Writes the low byte first, as the numbers in a RIFF file are stored, whatever the byte order
    // of the machine: put(836, 4) appends 44 03 00 00 in hex.
    auto put = [&bytes](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    // Two bytes for each sample: the 400 samples of bell.wav make 800 bytes, which last 50 ms at 8
    // kHz. The size is even for any count, so the chunk needs no padding byte.
    const quint32 data = quint32(samples) * 2;
    bytes += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file. The 36 are WAVE (4), the format
    // chunk (8 + 16) and the head of the data chunk (8); with 800 bytes of sound it is 836 in a
    // file of 844.
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    // Length of the format fields that follow, 2 + 2 + 4 + 4 + 2 + 2 bytes; a field added or
    // resized changes this number and the 36 above.
    put(16, 4);
    put(1, 2);     // PCM
    put(1, 2);     // mono
    put(8000, 4);  // rate
    // Bytes per second, 8000 samples of 2 bytes each; it has to change together with the rate, the
    // channels or the sample width.
    put(16000, 4);
    // Bytes of one sample over all channels, here 1 x 2, followed by the bits in a sample.
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(data, 4);
    // The length is given explicitly because the bytes are zeros: as a plain C string they would
    // end at the first one and append nothing. A zero sample is silence in signed 16-bit sound.
    bytes.append(QByteArray(int(data), '\0'));
    return bytes;
}

}  // namespace

// Builds the table on the first call and hands out the same one after that; C++ runs the
// initialisation once even when several threads arrive together. The table lasts until the
// program's statics are destroyed, so callers may keep the reference or one to a row. The row that
// asks for the script engine is settled at that first call.
const QList<SceneMistake>& sceneMistakes()
{
    static const QList<SceneMistake> table = makeMistakes();
    return table;
}

// Lays one row out in dir and returns what writeFile() gives for the scene document. It writes
// just what the row carries, so a scene that names car.osgt, bell.wav, notes.wav or film.avi needs
// writeMistakeFiles() run on the same folder.
QString writeMistake(const QTemporaryDir& dir, const SceneMistake& mistake)
{
    // Scripts go under the names the scene's Script tags use; for the rows with no files of their
    // own the loop does nothing.
    for (const auto& file : mistake.files)
        writeFile(dir, file.first, file.second);
    // The name is fixed: tableForm() strips just this one, which is what lets the rows start with
    // a bare line number.
    return writeFile(dir, QStringLiteral("scene.xml"), mistake.document);
}

// The table words the engine's messages as QtScript does; QJSEngine words
// these otherwise, and tells a slot's call without the arguments it was given.
QString asWorded(QString text)
{
    // With QtScript the rows already hold the engine's words, so the text goes back untouched and
    // the patterns below are not even built.
    if (!onQJSEngine())
        return text;
    // Takes the variable's name and stops at the first other character, so the hint after it
    // survives: "Can't find variable: k; ..." becomes "k is not defined; ...". The dollar sign is
    // in the set because script names may contain it.
    static const QRegularExpression missing(QStringLiteral("ReferenceError: Can't find variable: ([\\w$]+)"));
    // Matches a slot call at the start of a script finding: file, line, dotted name, then the
    // arguments in brackets and a colon. The arguments may themselves hold brackets, one level
    // deep. Scene findings start with a bare number such as "2:" and so lack the colon that the
    // pattern wants in front of the line number. Bracketed notes later in the text, such as the
    // list of a switch's children, are left alone because of the anchor.
    static const QRegularExpression call(
        QStringLiteral("^([^ ]*:\\d+: [\\w.]+\\.\\w+)\\((?:[^()]|\\([^()]*\\))+\\): "));
    text.replace(missing, QStringLiteral("ReferenceError: \\1 is not defined"));
    // Plain text, not a pattern, so the dots stand for themselves. With the function name in the
    // search, other TypeErrors keep their kind, among them the one a row expects of QJSEngine when
    // a number is passed as a child.
    text.replace(QStringLiteral("TypeError: Function.prototype.connect:"), QStringLiteral("Error: Function.prototype.connect:"));
    // Empties the brackets but keeps them: car.drive.setPlayMode("loop"): turns into
    // car.drive.setPlayMode():, and the explanation after it, which repeats the word, stays.
    text.replace(call, QStringLiteral("\\1(): "));
    return text;
}

// The two sides are not interchangeable: given is the row's text, which is reworded for the engine
// and may be cut short with dots, while got is the finding in the form tableForm() returns and is
// compared as it is.
bool sameFinding(const QString& given, const QString& got)
{
    const QString expected = asWorded(given);
    // Three dots at the very end leave the rest open, as in the rows that list the formats that
    // load. For "... that load: .osgt, ..." the finding has to start with everything up to the
    // space after the comma. The row ending in Path="..." is still compared in full, since its
    // last character is a quotation mark.
    if (expected.endsWith(QLatin1String("...")))
        return got.startsWith(expected.left(expected.size() - 3));
    return got == expected;
}

// Turns a finding as it is reported into the way the rows write it. With the folder /tmp/t,
// "/tmp/t/scene.xml:2: unknown element" becomes "2: unknown element", and "/tmp/t/script.js:1:
// TypeError" becomes "script.js:1: TypeError". Only the front is cut: a path further inside the
// text stays, and a finding that begins otherwise comes back unchanged.
QString tableForm(const QString& finding, const QTemporaryDir& dir)
{
    // The slash belongs to the prefix: without it the rest would begin with a slash and the
    // scene.xml test would fail, and a neighbour such as /tmp/t2 would match /tmp/t.
    const QString folder = dir.path() + QLatin1Char('/');
    QString form = finding.startsWith(folder) ? finding.mid(folder.size()) : finding;
    // Tested after the folder is cut, because only then does the name stand at the front. The
    // colon is part of the test and of the 10 characters removed, so the line number comes first;
    // a script's name is kept to tell its lines from the scene's.
    if (form.startsWith(QLatin1String("scene.xml:")))
        form = form.mid(int(qstrlen("scene.xml:")));
    return form;
}

// Writes the files the rows share: a model that loads, a valid sound, and two files whose content
// does not fit their names. What is absent matters as much: rows expect clip.avi and
// Images/smoke.rgb not to exist, so adding them here would break those rows. The result tells
// whether the model could be written.
bool writeMistakeFiles(const QTemporaryDir& dir)
{
    // Carries no animation and no update callback, which the AnimationManager rows count on when
    // they expect none to be found.
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // This name is the third in the mesh list the rows quote, beside those of the two quads.
    geode->setName("car");
    // Each quad is given a name: the rows about a missing TargetMesh expect a model without
    // nameless meshes, and the row with Bdy expects Body as the suggestion.
    for (const char* name : {"Body", "Wheel"}) {
        osg::ref_ptr<osg::Geometry> geometry =
            osg::createTexturedQuadGeometry(osg::Vec3(), osg::X_AXIS, osg::Z_AXIS);
        geometry->setName(name);
        // The geode takes a reference of its own, so the quad outlives the local pointer at the
        // end of the round.
        geode->addDrawable(geometry.get());
    }
    // The .osgt ending selects OSG's text format; if no writer for it can be loaded or the file
    // cannot be written, the function stops before the other files are made.
    if (!osgDB::writeNodeFile(*geode, dir.filePath(QStringLiteral("car.osgt")).toStdString()))
        return false;
    // A real if silent sound, 50 ms long. It also serves as the file of the wrong format: one row
    // gives it as an image and one as a model, and both expect that no reader takes it.
    writeFile(dir, QStringLiteral("bell.wav"), wav(400));
    // Plain text under a sound's name, for the row that expects the file to exist and yet hold no
    // sound.
    writeFile(dir, QStringLiteral("notes.wav"), "milk, eggs, bread\n");
    // Text again, under a movie's name: the VideoTexture rows expect that it does not load, and
    // the Texture2D row that it is called a movie, which with this content can rest on the name
    // alone.
    writeFile(dir, QStringLiteral("film.avi"), "a film about a car\n");
    return true;
}

}  // namespace testsupport
