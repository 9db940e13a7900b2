#!/usr/bin/env python3
"""Writes the fuzz seed corpus of the XML guard (the scan before the XML parser) into corpus/
beside this script: patches and colour schemes as the launcher writes them, and shapes that once
fooled the scan.

Regenerate with:  python3 tests/launcher/forwarding/fuzz/make-corpus.py
"""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

SEEDS = {
    "patch": '<?xml version="1.0" encoding="UTF-8"?>\n\n<VARDENPatch version="1">\n'
             '  <ListenPort name="Blimmer" port="7001"/>\n'
             '  <SendPort name="Blimmer" address="127.0.0.1" port="7000"/>\n'
             '  <Wire listen="0" send="0"/>\n</VARDENPatch>\n',
    # Boxes that travel over TCP, join a multicast group or set a multicast TTL.
    "patch-transports": '<?xml version="1.0" encoding="UTF-8"?>\n\n<VARDENPatch version="1">\n'
                        '  <ListenPort name="Desk" port="9000" transport="tcp" framing="slip"/>\n'
                        '  <ListenPort name="Stage" port="7400" group="239.0.0.7" interface="lo"/>\n'
                        '  <SendPort name="Blimmer" address="127.0.0.1" port="7000" transport="tcp"/>\n'
                        '  <SendPort name="Rack" address="ff02::7" port="7500" ttl="4" interface="eth0"/>\n'
                        '  <Wire listen="0" send="0"/>\n  <Wire listen="1" send="1"/>\n</VARDENPatch>\n',
    "colour-scheme": '<?xml version="1.0" encoding="UTF-8"?>\n\n<QuintrelColourScheme>\n'
                     '  <Colour name="Text Colour" value="ff000000"/>\n</QuintrelColourScheme>\n',
    "comments-cdata-quotes": '<?xml version="1.0"?><!-- </a> <!DOCTYPE a> --><P v="</a>" w=\'>\'>'
                             '<![CDATA[</a></a>]]><L/></P>',
    "stray-closing-tags": "</a>" * 64 + "<a>" * 64 + "</a>" * 64,
    # Closing tags inside a document type declaration took the depth count below zero, and the
    # parser then recursed through as many real levels as there were closing tags.
    "doctype-hiding-closing-tags": "<!DOCTYPE a [" + "</a>" * 2000 + "]>" + "<a>" * 2000,
    # A processing instruction inside an element, followed by text, sent the parser round the
    # same few characters for ever: a damaged patch given with --patch hung the launcher.
    "astray-instruction-then-text": '<?xml version="1.0"?><VARDENPatch version="1">\n'
                                    '<ListenPort name="a" port="1"/>\n<?xml version=UTF-8"?>\nding="UTF-8"\n'
                                    '</VARDENPatch>\n',
    # Found by the fuzzer: the quotes are broken, so where the instruction sits depends on who
    # reads the quotes; the parser took it as inside an element and hung.
    "astray-instruction-after-broken-quotes": '<?xml version="1.0"?><VARDENPatch version="1">\n'
                                              '<ListenPort name="Blimmer* port="1369"/>\n0.0.1" port=<?xml version=UTF-8"?>\n'
                                              'ding="UTF-8"?>\n<Wire lixt Colour"-8"?>sten="0" send="0"/>\n</VARDENPatch>\n',
    # "&#x" at the very end made the parser read on past the end of the text.
    "astray-reference-at-end": '<VARDENPatch version="1"><ListenPort name="a" port="1"/>&#x',
    "astray-reference-in-value": '<VARDENPatch version="1"><ListenPort port="1" name="&#x',
    # Found by the fuzzer: the parser read the unknown entity's name "<VA>&#xaaF" as markup, and
    # the reference in it, cut short of its semicolon, took it past the end of that name.
    "astray-entity-holding-markup": '<VA>&<VA>&#xaaF;#xaaF;FFF\x19a',
    "doctype-entity": '<!DOCTYPE VARDENPatch [<!ENTITY n "A">]><VARDENPatch>'
                      '<ListenPort name="&n;" port="1"/></VARDENPatch>',
}

os.makedirs(HERE, exist_ok=True)
for name, text in SEEDS.items():
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as out:
        out.write(text)
