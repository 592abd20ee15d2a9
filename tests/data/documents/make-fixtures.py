#!/usr/bin/env python3
"""Writes the small office templates of the document tests. Run from this folder; the .doc and
.xls copies are made from the .docx and .xlsx with LibreOffice when it is installed."""
import os, shutil, subprocess, tempfile, zipfile

ODF = 'application/vnd.oasis.opendocument.'
NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"')

def odf(name, mime, body):
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), ODF + mime, compress_type=zipfile.ZIP_STORED)
        z.writestr('META-INF/manifest.xml',
                   '<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest '
                   'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                   'manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
                   f'manifest:media-type="{ODF}{mime}"/><manifest:file-entry '
                   'manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                   '<manifest:file-entry manifest:full-path="styles.xml" '
                   'manifest:media-type="text/xml"/></manifest:manifest>', zipfile.ZIP_DEFLATED)
        z.writestr('content.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n'
                   f'<office:document-content {NS}><office:automatic-styles>'
                   '<style:style style:name="T1" style:family="text"><style:text-properties '
                   'fo:font-weight="bold"/></style:style></office:automatic-styles>'
                   f'<office:body>{body}</office:body></office:document-content>\n',
                   zipfile.ZIP_DEFLATED)
        z.writestr('styles.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n'
                   f'<office:document-styles {NS}><office:automatic-styles>'
                   '<style:page-layout style:name="pm1"/></office:automatic-styles>'
                   '<office:master-styles><style:master-page style:name="Standard" '
                   'style:page-layout-name="pm1"><style:header><text:p>Kopf [lastname] '
                   '<text:bookmark text:name="userPhone"/></text:p></style:header>'
                   '</style:master-page></office:master-styles></office:document-styles>\n',
                   zipfile.ZIP_DEFLATED)

TEXT = ''.join(f'<text:p>{p}</text:p>' for p in [
    'Name: [lastname], [firstname]',
    'Firma: [organisation]',
    'Web: [internet]',
    'Geburtstag: &lt;[birthday]&gt;',
    'Fax: &lt;[fax]&gt;',
    'Strasse: [street]',
    'Geteilt: [last<text:span text:style-name="T1">name</text:span>]',
    'Gross: [lastName]',
    'Ort: [userCity]',
    'Marke: <text:bookmark text:name="userCity"/>|',
    'Bereich: <text:bookmark-start text:name="userStreet"/>alte Strasse'
    '<text:bookmark-end text:name="userStreet"/>|',
])
odf('letter.odt', 'text', f'<office:text>{TEXT}</office:text>')
odf('letter.ott', 'text-template', f'<office:text>{TEXT}</office:text>')
SHEET = ('<office:spreadsheet><table:table table:name="Tabelle1">' + ''.join(
    f'<table:table-row><table:table-cell office:value-type="string"><text:p>{c}</text:p>'
    '</table:table-cell></table:table-row>'
    for c in ['[lastname]', '[organisation]', '[userCity]', '[lastName]']) +
    '</table:table></office:spreadsheet>')
odf('table.ods', 'spreadsheet', SHEET)
odf('table.ots', 'spreadsheet-template', SHEET)

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
def para(*runs):
    return '<w:p>' + ''.join(runs) + '</w:p>'
def run(t, bold=False):
    return ('<w:r>' + ('<w:rPr><w:b/></w:rPr>' if bold else '') +
            f'<w:t xml:space="preserve">{t}</w:t></w:r>')
with zipfile.ZipFile('letter.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
        '<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>'
        '</Types>')
    z.writestr('_rels/.rels', f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships '
        'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/_rels/document.xml.rels', f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships '
        'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/header" Target="header1.xml"/></Relationships>')
    z.writestr('word/header1.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n<w:hdr {W}>'
        + para(run('Kopf [lastname]')) + '</w:hdr>')
    z.writestr('word/document.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n<w:document {W}><w:body>'
        + para(run('Name: [lastname], [firstname]'))
        + para(run('Geteilt: [last'), '<w:proofErr w:type="spellStart"/>', run('na', True),
               run('me] Ende'))
        + para(run('Firma: [organisation]'))
        + para(run('Web: [internet]'))
        + para(run('Strasse: [street]'))
        + para(run('Absatz: [last')) + para(run('name]'))
        + para(run('Gross: [LASTNAME]'))
        + para(run('Marke: '), '<w:bookmarkStart w:id="0" w:name="userCity"/>', run('Ort'),
               '<w:bookmarkEnd w:id="0"/>', run('|'))
        + f'<w:sectPr><w:headerReference w:type="default" r:id="rId1"/></w:sectPr>'
        '</w:body></w:document>')

S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
with zipfile.ZipFile('table.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        '</Types>')
    z.writestr('_rels/.rels', f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships '
        'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/_rels/workbook.xml.rels', f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships '
        'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n<workbook {S} '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<sheets><sheet name="Tabelle1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr('xl/sharedStrings.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n<sst {S} count="4" uniqueCount="4">'
        '<si><r><t>[last</t></r><r><rPr><b/></rPr><t>name]</t></r></si>'
        '<si><t>[organisation]</t></si><si><t>[LastName]</t></si><si><t>[internet]</t></si></sst>')
    z.writestr('xl/worksheets/sheet1.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet {S}><sheetData>'
        '<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>1</v></c></row>'
        '<row r="3"><c r="A3" t="s"><v>2</v></c></row><row r="4"><c r="A4" t="s"><v>3</v></c></row>'
        '<row r="5"><c r="A5" t="inlineStr"><is><t>[userCity]</t></is></c></row>'
        '</sheetData></worksheet>')

with open('letter.txt', 'wb') as f:
    f.write('\ufeffSehr geehrte Frau [lastname],\nÄrger in [city]?\n[street] / [userCity]\n'
            'Geburtstag: <[birthday]>\ngeteilt: [last\nname]\nGross: [Lastname]\n'.encode('utf-8'))
with open('card.vcf', 'wb') as f:
    f.write(b'BEGIN:VCARD\r\nN:[lastname];[firstname]\r\nURL:[internet]\r\nEND:VCARD\r\n')

soffice = shutil.which('soffice')
if soffice:
    with tempfile.TemporaryDirectory() as profile:
        for src, fmt in (('letter.docx', 'doc'), ('table.xlsx', 'xls')):
            subprocess.run([soffice, f'-env:UserInstallation=file://{profile}', '--headless',
                            '--convert-to', fmt, '--outdir', '.', src], check=True,
                           stdout=subprocess.DEVNULL)
        os.rename('letter.doc', 'legacy.doc')
        os.rename('table.xls', 'legacy.xls')
