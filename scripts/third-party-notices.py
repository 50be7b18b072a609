# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes THIRD-PARTY-NOTICES: the copyright lines and licences of what the
programs contain, taken from the Debian packages the builds use. The texts of
Qt's bundled parts come from an unpacked qtbase source (apt-get source
qtbase-opensource-src, or its orig tarball); the others from the copyright
files of the installed Debian packages (libhdf5-dev, mingw-w64-common), whose
versions it names.

Usage: third-party-notices.py QTBASE_SOURCE_DIR > THIRD-PARTY-NOTICES
"""
import json, re, subprocess, sys, textwrap

Q = sys.argv[1].rstrip('/') + '/'


def source_version(binary_package):
    """The version of the Debian source package a binary package was built from."""
    return subprocess.run(['dpkg-query', '-W', '-f', '${source:Package} ${source:Version}', binary_package],
                          check=True, capture_output=True, text=True).stdout.strip()


HDF5 = source_version('libhdf5-dev')
QTBASE = source_version('libqt5core5a')
ZLIB = source_version('zlib1g')
MINGW = source_version('mingw-w64-common')


def read(p):
    return open(p, encoding='utf-8', errors='replace').read().replace('\r', '').strip('\n')


def deb_block(path, start_regex, stop_regex=r'^(Files|License):'):
    """The text of a Debian copyright paragraph's licence, unfolded."""
    lines=open(path).read().split('\n'); out=[]; on=False
    for l in lines:
        if not on:
            if re.match(start_regex, l): on=True
            continue
        if re.match(stop_regex, l) or (l and not l.startswith(' ')): break
        out.append('' if l.strip()=='.' else l[1:].rstrip())
    while out and not out[-1]: out.pop()
    return '\n'.join(out)


def attr(path, ident=None):
    d=json.loads(open(Q+path).read(), strict=False)
    d=d if isinstance(d,list) else [d]
    for e in d:
        if ident is None or e['Id']==ident: return e
    raise KeyError(ident)


sections=[]
def add(title, where, copyright, licence, text):
    sections.append((title, where, copyright, licence, text))

hdf5=deb_block('/usr/share/doc/libhdf5-dev/copyright', r'^License: BSD-3-clause$')
add('HDF5', 'Linked statically into every program, on Linux and on Windows (Debian source package %s).' % HDF5,
    'Copyright 2006-2018 The HDF Group\nCopyright 1998-2006 The Board of Trustees of the University of Illinois\nCopyright 2016 The Regents of the University of California, through Lawrence Berkeley National Laboratory',
    'BSD-3-Clause (HDF5)', hdf5)

# Qt's parts that the Windows build's configuration (scripts/windows-sdk.sh:
# -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz; no FreeType, libjpeg, ICU,
# OpenGL, network or SQL) compiles into Core, Gui, Widgets and the Windows
# platform plugin, as their qt_attribution.json files describe them.
windows=[]
def qt3(title, path, ident, licfiles, where, licname=None):
    e=attr(path+'/qt_attribution.json', ident)
    txt='\n\n'.join(read(Q+path+'/'+f) for f in licfiles)
    windows.append((title, where, e.get('Copyright','').strip(), licname or e.get('License',''), txt))

qt3('zlib (bundled with Qt)', 'src/3rdparty/zlib', 'zlib', ['LICENSE'], 'Qt Core (-qt-zlib). The HDF5 library of the Windows build links a second copy, built from Debian source package %s, under the same licence: Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler.' % ZLIB)
qt3('PCRE2', 'src/3rdparty/pcre2', 'pcre2', ['LICENCE'], 'Qt Core, QRegularExpression (-qt-pcre).')
qt3('PCRE2 JIT compiler (SLJIT)', 'src/3rdparty/pcre2', 'pcre2-sljit', ['LICENCE-SLJIT'], 'Qt Core, QRegularExpression.')
qt3('libpng', 'src/3rdparty/libpng', 'libpng', ['LICENSE'], 'Qt Gui, PNG images (-qt-libpng).')
qt3('HarfBuzz', 'src/3rdparty/harfbuzz-ng', 'harfbuzz-ng', ['COPYING'], 'Qt Gui, text shaping (-qt-harfbuzz).')
qt3('double-conversion', 'src/3rdparty/double-conversion', 'doubleconversion', ['LICENSE'], 'Qt Core, number formatting.')
qt3('Easing equations', 'src/3rdparty/easing', 'easing', ['LICENSE'], 'Qt Core, QEasingCurve.')
qt3('FreeBSD strtoll and strtoull', 'src/3rdparty/freebsd', 'freebsd', ['LICENSE'], 'Qt Core, number parsing.')
qt3('TinyCBOR', 'src/3rdparty/tinycbor', 'tinycbor', ['LICENSE'], 'Qt Core, CBOR streams.')
qt3('RFC 6234 (SHA-2)', 'src/3rdparty/rfc6234', 'rfc6234', ['LICENSE'], 'Qt Core, QCryptographicHash.')
qt3('Keccak (SHA-3)', 'src/3rdparty/sha3', 'sha3_keccak', ['CC0_LICENSE'], 'Qt Core, QCryptographicHash.')
qt3('brg_endian.h', 'src/3rdparty/sha3', 'sha3_endian', ['BRG_ENDIAN_LICENSE'], 'Qt Core, QCryptographicHash.')
for i,t in [('md4','MD4'),('md5','MD5')]:
    e=attr('src/3rdparty/%s/qt_attribution.json'%i)
    windows.append((t, 'Qt Core, QCryptographicHash.', e.get('Copyright','').strip(), 'Public domain', e.get('LicenseDescription','') or 'Placed in the public domain by its author.'))
qt3('MD4C', 'src/3rdparty/md4c', 'md4c', ['LICENSE.md'], 'Qt Gui, Markdown in QTextDocument.')
for ident,f in [('qbig5codecs','QBIG5CODEC_LICENSE.txt'),('qeucjpcodec','QEUCJPCODEC_LICENSE.txt'),('qeuckrcodec','QEUCKRCODEC_LICENSE.txt'),('qjiscodec','QJISCODEC_LICENSE.txt'),('qsjiscodec','QSJISCODEC_LICENSE.txt'),('qtsciicodec','QTSCIICODEC_LICENSE.txt'),('qbkcodec','QBKCODEC_LICENSE.txt')]:
    e=attr('src/corelib/codecs/qt_attribution.json', ident)
    qt3(e['Name'], 'src/corelib/codecs', ident, [f], 'Qt Core, text codecs (built without ICU).')
e=attr('src/corelib/text/qt_attribution.json','unicode-character-database')
qt3(e['Name'], 'src/corelib/text', 'unicode-character-database', ['UNICODE_LICENSE.txt'], 'Qt Core, character and string data.')
e=attr('src/corelib/text/qt_attribution.json','unicode-cldr')
qt3(e['Name'], 'src/corelib/text', 'unicode-cldr', ['UNICODE_LICENSE.txt'], 'Qt Core, QLocale and QTimeZone data.')
e=attr('src/corelib/io/qt_attribution.json','psl')
qt3(e['Name'], 'src/corelib/io', 'psl', ['PSL-LICENSE.txt'], 'Qt Core, QUrl top-level domains (file qurltlds_p.h). Its source is in the Qt source named in section 2.')
qt3('Anti-aliasing rasterizer from FreeType', 'src/gui/painting', 'grayraster', ['../../3rdparty/freetype/docs/FTL.TXT'], 'Qt Gui, painting. Used under the FreeType License: Portions of this software are copyright (C) 1996-2020 The FreeType Project (www.freetype.org). All rights reserved.', 'FreeType License (FTL)')
for ident,f,w in [('smooth-scaling-algorithm','QIMAGETRANSFORM_LICENSE.txt','Qt Gui, QImage scaling.'),('webgradients','WEBGRADIENTS_LICENSE.txt','Qt Gui, QGradient presets.'),('xserverhelper','XCONSORTIUM_LICENSE.txt','Qt Gui, QRegion.')]:
    e=attr('src/gui/painting/qt_attribution.json', ident)
    qt3(e['Name'], 'src/gui/painting', ident, [f], w)
e=attr('src/gui/text/qt_attribution.json','aglfn')
qt3(e['Name'], 'src/gui/text', 'aglfn', ['AGLFN_LICENSE.txt'], 'Qt Gui, PDF output.')
qt3('sRGB color profile', 'src/3rdparty/icc', 'icc-sRGB-color-profile', ['LICENSE.txt'], 'Qt Gui, PDF output.')

mingw='/usr/share/doc/mingw-w64-common/copyright'
windows.append(('MinGW-w64 runtime', 'The C runtime start-up and support code linked into every Windows program (Debian source package %s).' % MINGW,
    'Copyright 2009-2016 the mingw-w64 project', 'ZPL-2.1', deb_block(mingw, r'^License: ZPL-2.1$')))
windows.append(('gdtoa (MinGW-w64 runtime)', 'Number formatting and parsing of the MinGW-w64 runtime.',
    'Copyright 1997-2001 Lucent Technologies\nCopyright 2004, 2005 David M. Gay', 'Lucent',
    deb_block(mingw, r'^License: Lucent$') + '\n\n' + deb_block(mingw, r'^License: David-Gay$')))
windows.append(('winpthreads', 'The POSIX threads library of the MinGW-w64 runtime, linked into every Windows program.',
    'Copyright 2011-2016 mingw-w64 project\nCopyright 2010 Lockless Inc.', 'MIT and BSD-3-Clause',
    deb_block(mingw, r'^License: expat$') + '\n\n' + deb_block(mingw, r'^License: BSD-3-clause-Lockless$')))

out=[]
W=out.append
W('THIRD-PARTY NOTICES')
W('')
W('DravFileConverter is free software, licensed under the GNU General Public')
W('License, version 3 or later (GPL-3.0-or-later); its text is in LICENSE.')
W('The programs contain work of others, listed here with the copyright lines')
W('and licences as they come in the Debian source packages the builds use.')
W('')
W('On Linux the programs contain HDF5 (section 1); Qt, zlib and the szip')
W('library are the system\'s shared libraries and come with their own notices')
W('(on Debian: /usr/share/doc/<package>/copyright).')
W('')
W('The Windows programs are linked statically and contain everything below.')
W('')
W('Contents')
n=1
W('  %d. %s' % (n, sections[0][0])); n+=1
W('  %d. Qt 5' % n); n+=1
for s in windows:
    W('  %d. %s' % (n, s[0])); n+=1
W('  %d. GCC runtime libraries' % n); n+=1
W('  Appendix: GNU Lesser General Public License, version 3 (Qt)')
W('')
rule='=' * 76
def section(num, title, where, copyright, licence, text):
    W(rule); W('%d. %s' % (num, title)); W(rule)
    W('')
    for para in where.split('\n'):
        W(textwrap.fill('Where: ' + para, 76, break_on_hyphens=False) if para is where.split('\n')[0] else para)
    if licence: W('Licence: ' + licence)
    if copyright:
        W('')
        for c in copyright.split('\n'):
            c=c.strip()
            if c and c[0].isdigit():
                c='Copyright ' + c
            W(c)
    W('')
    W(text)
    W('')
section(1, *sections[0])
W(rule); W('2. Qt 5'); W(rule); W('')
W(textwrap.fill('Where: the Windows programs, linked statically: Qt Core, Qt Gui, Qt Widgets, the Windows platform plugin and the Windows Vista style, built from Debian source package %s.' % QTBASE, 76, break_on_hyphens=False))
W('Licence: LGPL-3.0-only (the Appendix)')
W('')
W('Copyright (C) 2016-2020 The Qt Company Ltd and other contributors.')
W('')
for para in [
 'Qt is used under the GNU Lesser General Public License, version 3. Its text is in the Appendix; the GNU General Public License, version 3, that it refers to is in LICENSE.',
 'The source of this Qt is Debian\'s source package %s (on Debian: apt-get source %s); scripts/windows-sdk.sh in the DravFileConverter source builds it the way the Windows programs use it. The complete source of DravFileConverter, under the GPL-3.0-or-later, and its build scripts let you rebuild the programs with a modified Qt.' % (QTBASE, QTBASE.replace(' ', '=')),
 ]:
    W(textwrap.fill(para, 76, break_on_hyphens=False)); W('')
n=3
for s in windows:
    section(n, *s); n+=1
W(rule); W('%d. GCC runtime libraries' % n); W(rule); W('')
W(textwrap.fill('Where: libstdc++ and libgcc, linked statically into the Windows programs (Debian source package gcc-mingw-w64, GCC 12).', 76, break_on_hyphens=False))
W('Licence: GPL-3.0-or-later WITH GCC-exception-3.1')
W('')
W('Copyright (C) Free Software Foundation, Inc.')
W('')
W(textwrap.fill('These libraries are licensed under the GNU General Public License, version 3 or later, with the GCC Runtime Library Exception, version 3.1, which lets programs compiled with GCC contain them under the programs\' own terms.', 76, break_on_hyphens=False))
W('')
W(rule); W('Appendix: GNU Lesser General Public License, version 3 (Qt)'); W(rule); W('')
W(read(Q+'LICENSE.LGPLv3'))
W('')
text='\n'.join(out)
text='\n'.join(l.rstrip() for l in text.split('\n')).rstrip('\n')+'\n'
sys.stdout.write(text)
