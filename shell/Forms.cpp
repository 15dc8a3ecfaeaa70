#include "Forms.h"

#include "FormAbout.h"
#include "FormChoseGray.h"
#include "FormDevice.h"
#include "FormFirmware.h"
#include "FormGrblSettings.h"
#include "FormImageSize.h"
#include "FormLoadPicture.h"
#include "FormLoadPictureII.h"
#include "FormMain.h"
#include "FormTag.h"
#include "FormWork.h"
#include "NCSender.h"

void CreateForms()
{
    Form_Main = new TForm_Main;
    Form_Work = new TForm_Work(Form_Main);
    Form_LoadPictureII = new TForm_LoadPictureII(Form_Main);
    Form_NCSender = new TForm_NCSender(Form_Main);
    Form_ChoseGray = new TForm_ChoseGray(Form_Main);
    Form_GrblSettings = new TForm_GrblSettings(Form_Main);
    Form_Tag = new TForm_Tag(Form_Main);
    Form_About = new TForm_About(Form_Main);
    Form_Device = new TForm_Device(Form_Main);
    Form_LoadPicture = new TForm_LoadPicture(Form_Main);
    Form_Firmware = new TForm_Firmware(Form_Main);
    Form_ImageSize = new TForm_ImageSize(Form_Main);

    // What a connection made on "Print Picture" has the set-up pages read from the controller.
    Form_Work->OnMachineConnected = [] {
        Form_GrblSettings->FillList();
        Form_Device->RefreshFromController();
    };
    // What the set-up pages need of "Print Picture": its port, home button and connection.
    Form_Device->PortText = [] { return Form_Work->connection->PortText(); };
    Form_Device->ShowHomeButton = [](bool show) { Form_Work->ui.Button_Home->setVisible(show); };
    Form_Firmware->PortText = Form_Device->PortText;
    Form_Firmware->ToggleConnection = [] { Form_Work->connection->Button_OpenClick(); };
    Form_Firmware->StartAutoOpen = [] { Form_Work->connection->StartAutoOpen(); };
    // Runs on the page's network worker after each connection to a GRBL controller.
    Form_Work->AutoUpdate = &TForm_Main::AutoUpdate;
    // The dialog behind "Image Size".
    Form_Work->RunImageSizeDialog = [](float w, float h, double *nw, double *nh,
                                       const TForm_Work::SizeRefusal &refusal) {
        Form_ImageSize->Refusal = refusal;
        if (!Form_ImageSize->Run(w, h))
            return false;
        *nw = Form_ImageSize->NewWidth();
        *nh = Form_ImageSize->NewHeight();
        return true;
    };
}
