// velmora: the job window over the application shell.

#ifdef VELMORA_HAS_CONVERT
#include "convert/convert_loader.h"
#include "mp4/mp4_loader.h"
#endif
#ifdef VELMORA_HAS_ENCODE
#include "encode/encode_loader.h"
#endif
#ifdef VELMORA_HAS_TEXTRENDER
#include "textrender/textrender_loader.h"
#endif
#include "app/application.h"
#include "app/folders.h"
#include "app/language.h"
#include "app/memory_reuse.h"
#include "burn/recorder.h"
#include "ui/dialogs.h"
#include "ui/job_dialog.h"
#include "ui/power_off.h"
#include "ui/shots.h"
#include "ui/skin.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

struct RecorderLayer : velmora::RecorderLibrary {
    long up_start() override { return velmora::StarBurn_UpStart(); }
    void down_shut() override { velmora::StarBurn_DownShut(); }
};

} // namespace

int main(int argc, char** argv)
{
    using namespace velmora;
    // A file-size limit must end a write with EFBIG and a message, not kill
    // the program halfway through an output file.
    std::signal(SIGXFSZ, SIG_IGN);
    velmora::keep_freed_memory_for_reuse();
#ifdef VELMORA_HAS_CONVERT
    // MPEG and AAC audio reach the disc as AC-3.
    install_audio_converter_module();
#endif
#ifdef VELMORA_HAS_ENCODE
    // Video a disc cannot hold is encoded anew.
    install_video_encoder_module();
#endif
#ifdef VELMORA_HAS_TEXTRENDER
    // Text subtitles reach the disc as presentation graphics.
    install_text_renderer_module();
#endif
#ifdef VELMORA_HAS_MP4
    // MP4 and MOV files are read by libavformat.
    install_mp4_module();
#endif
    RecorderLayer recorder;
    ApplicationHooks hooks;
    hooks.start_skin = [](const std::string& file) { ui::start_skin(file); };
    hooks.set_dialog_colors = [](Color background, Color text) { ui::set_dialog_colors(background, text); };
    hooks.recorder = &recorder;
    hooks.show_main_window = [&argc, argv](Application& app) {
        // The display is opened only once a file was given.
        QApplication qt(argc, argv);
        QApplication::setApplicationName("Velmora");
        QApplication::setDesktopFileName("velmora");
        // Qt's own words (Yes, No, Cancel, the file dialogs) in the window's
        // language, which its file names by its locale.
        QTranslator qt_words;
        const QString locale = QString::fromStdString(get_text("Info", "Locale", ""));
        if (!locale.isEmpty() &&
            qt_words.load(QLocale(locale), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&qt_words);
        if (!locale.isEmpty())
            QLocale::setDefault(QLocale(locale));
        ui::JobDialogSettings settings;
        settings.program_folder = app.program_folder();
        settings.skin_folder = app.skin_folder;
        settings.button_text_color = app.button_text_color;
        settings.static_text_color = app.static_text_color;
        settings.default_output = default_output_image().string();
        // What the user chose is kept for the next run ($XDG_CONFIG_HOME/velmora).
        // (Not the screenshots' runs: they show the window as it first opens.)
        const char* shots_folder = std::getenv("VELMORA_SHOTS");
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (!(shots_folder && *shots_folder) && !config.isEmpty() && QDir().mkpath(config + "/velmora"))
            settings.settings_file = (config + "/velmora/velmora.conf").toStdString();

        ui::MessageBoxPrompter prompter;
        ui::QtFileChooser chooser;
        ui::LogindPowerControl power;
        ui::JobDialog dialog(settings, prompter, chooser, power);
        dialog.pending_files = app.pending_files;
        std::unique_ptr<ui::ShotDirector> shots;
        if (shots_folder && *shots_folder)
            shots = std::make_unique<ui::ShotDirector>(dialog, QString::fromLocal8Bit(shots_folder));
        dialog.exec();
    };
    return run_application(argc, argv, std::move(hooks));
}
