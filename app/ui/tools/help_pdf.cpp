// Writes the help document: reads its HTML source and prints it to a PDF.
#include <QFile>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

// Exit code 2 marks a wrong argument count and 1 a source file that cannot be opened; the
// QGuiApplication is created first because QTextDocument layout and QPdfWriter need a GUI
// application for fonts.
int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorrel_help_pdf SOURCE.html OUTPUT.pdf\n");
    return 2;
  }
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "quorrel_help_pdf: cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument document;
  // The file's bytes are read as UTF-8 whatever the locale, while both paths come from the local
  // 8-bit encoding.
  document.setHtml(QString::fromUtf8(source.readAll()));

  QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
  writer.setTitle(QStringLiteral("Quorrel Help"));
  writer.setCreator(QStringLiteral("Quorrel"));
  // A4 portrait with 18 mm margins on every side; print() then breaks the document into pages of
  // that layout.
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
  document.print(&writer);
  return 0;
}
