/*
 * ki.h - the whole call interface of the rendering system.
 */
#ifndef KI_H
#define KI_H

#include "kisystem.h"
#include "kimemman.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kimultit.h"
#include "kiksaio.h"
#include "ki_ksa_objects.h"
#include "kixform.h"
#include "kiview.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kiobject.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kishslte.h"
#include "kishray.h"
#include "kidrvksi.h"
#include "kidrvtga.h"
#include "kidrvtif.h"
#include "kidrvdum.h"
#include "kidrvjpg.h"
#include "kiscrbuf.h"
#include "kicolour.h"
#include "kishpost.h"
#include "kisesman.h"
#include "ki_sesman.h"
#include "ki_entity_io.h"
#include "kirenstd.h"
#include "kiphoto.h"
#include "kirenwir.h"
#include "kirenadv.h"
#include "kidrvmy.h"

#endif /* KI_H */
